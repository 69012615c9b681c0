// Malformed dense text files kept in tests/batch/malformed, each with the exact message that
// quorvel-batch must refuse it with (tests/batch/malformed/cases.txt): a file that is not wholly
// numbers, or whose numbers do not make the matrix, is never read as another model.
#include "batch_fixtures.h"
#include "model/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Case {
    std::string file;
    bool is_mass;
    std::string message; // with FILE for the file's path
};

std::vector<Case> cases() {
    std::istringstream table(read_file(source_path("tests/batch/malformed/cases.txt")));
    std::vector<Case> out;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        Case c;
        std::string role;
        fields >> c.file >> role;
        std::getline(fields >> std::ws, c.message);
        if (role != "mass" && role != "stiffness")
            throw std::runtime_error("cases.txt: neither mass nor stiffness: " + line);
        c.is_mass = role == "mass";
        out.push_back(c);
    }
    return out;
}

std::string replace_file(std::string message, const std::string& path) {
    const size_t at = message.find("FILE");
    return at == std::string::npos ? message : message.replace(at, 4, path);
}

TEST(BatchMalformed, EveryFileOfTheFolderIsRefusedWithItsMessage) {
    TempDir dir;
    write_file(dir / "mass.txt", dense_text(example_mass()));
    write_file(dir / "stiffness.txt", dense_text(example_stiffness()));
    const std::vector<Case> all = cases();
    ASSERT_GE(all.size(), 10u);
    for (const Case& c : all) {
        SCOPED_TRACE(c.file);
        const std::string bad = source_path("tests/batch/malformed/" + c.file);
        ASSERT_TRUE(file_exists(bad));
        try {
            compute(c.is_mass ? bad : dir / "mass.txt", c.is_mass ? dir / "stiffness.txt" : bad, 1);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind, ErrorKind::input);
            EXPECT_EQ(e.message, replace_file(c.message, bad));
        }
    }
}

} // namespace
