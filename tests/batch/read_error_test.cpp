// A matrix file whose reading fails part way is refused with its name and the system's reason,
// never read as a shorter file: the readers on a stream that fails on demand, and the program on
// a directory given as a matrix file.
#include "batch_fixtures.h"
#include "formats/matrix_input.h"
#include "model/error.h"
#include "support/failing_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const size_t never = static_cast<size_t>(-1);
const size_t middle = 3u << 19; // 1.5 MB: in the second block of every reader

// The stiffness of a tilted frame in each format, each text longer than `middle`: 864 dofs as
// dense text, 2160 dofs with both triangles in the line formats.
const std::string& model_text(MatrixFormat format) {
    static const std::array<std::string, 3> texts = [] {
        FrameShape shape;
        shape.nx = 6, shape.ny = 6, shape.nz = 4;
        shape.tilt = 0.3;
        const std::string dense = dense_text(frame_dense(build_frame(shape), false));
        shape.nz = 10;
        const Dense k = frame_dense(build_frame(shape), false);
        return std::array<std::string, 3>{dense, mm_coordinate(k, Triangle::both),
                                          coordinate_text(k, " ", Triangle::both)};
    }();
    return texts[static_cast<size_t>(format)];
}

const char* const format_names[3] = {"dense text", "Matrix Market", "coordinate text"};

enum class Step { detect, read, line_of_number };

// The whole reading of a step; returns a count of what was read.
long long run_step(Step step, MatrixFormat format, FILE* file, const std::string& name) {
    switch (step) {
    case Step::detect:
        return static_cast<long long>(detect_format(file, name));
    case Step::read:
        if (format == MatrixFormat::dense_text) return read_dense_text(file, name).count;
        return static_cast<long long>(read_sparse_file(file, name, format, 1.0).entries.size());
    case Step::line_of_number:
        return dense_number_line(file, name, 700000);
    }
    return -1;
}

TEST(BatchReadErrors, ReadersOnAStreamThatWorksReadTheWholeModel) {
    // The failing stream itself, when it does not fail, against the same text in a file.
    TempDir dir;
    for (MatrixFormat format :
         {MatrixFormat::dense_text, MatrixFormat::matrix_market, MatrixFormat::coordinate_text}) {
        SCOPED_TRACE(format_names[static_cast<int>(format)]);
        const std::string& text = model_text(format);
        ASSERT_GT(text.size(), middle + (1u << 18));
        write_file(dir / "model", text);
        for (Step step : {Step::detect, Step::read, Step::line_of_number}) {
            if (step == Step::line_of_number && format != MatrixFormat::dense_text) continue;
            FailingStream s(text, never);
            FILE* real = std::fopen((dir / "model").c_str(), "rb");
            ASSERT_NE(real, nullptr);
            const long long from_file = run_step(step, format, real, "model");
            std::fclose(real);
            EXPECT_EQ(run_step(step, format, s.file, "model"), from_file);
            if (step == Step::detect) {
                EXPECT_EQ(from_file, static_cast<long long>(format));
            }
        }
    }
}

TEST(BatchReadErrors, AFailedReadIsRefusedWithTheFileAndTheReason) {
    struct Case {
        const char* name;
        MatrixFormat format;
        Step step;
        size_t budget;          // bytes served before the stream fails
        bool past_text = false; // counted after one whole reading of the text
    };
    const Case cases[] = {
        {"dense text, detection", MatrixFormat::dense_text, Step::detect, 20},
        {"dense text, at the start", MatrixFormat::dense_text, Step::read, 0},
        {"dense text, in the middle", MatrixFormat::dense_text, Step::read, middle},
        {"dense text, where the end would be seen", MatrixFormat::dense_text, Step::read, 0, true},
        {"dense text, line of a number", MatrixFormat::dense_text, Step::line_of_number, middle},
        {"Matrix Market, detection", MatrixFormat::matrix_market, Step::detect, 5},
        {"Matrix Market, at the start", MatrixFormat::matrix_market, Step::read, 0},
        {"Matrix Market, in the middle", MatrixFormat::matrix_market, Step::read, middle},
        {"coordinate text, detection", MatrixFormat::coordinate_text, Step::detect, 0},
        {"coordinate text, at the start", MatrixFormat::coordinate_text, Step::read, 0},
        {"coordinate text, in the middle", MatrixFormat::coordinate_text, Step::read, middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& text = model_text(c.format);
        FailingStream s(text, c.past_text ? text.size() + c.budget : c.budget);
        try {
            const long long got = run_step(c.step, c.format, s.file, "model.txt");
            ADD_FAILURE() << "read as if whole: " << got;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind, ErrorKind::input);
            EXPECT_EQ(e.message, "model.txt: cannot be read: Input/output error");
        }
    }
}

// A directory named as a matrix file is refused as such when it is opened: the run stops with
// status 1 and writes no report (the report files are created, empty, before the run).
TEST(BatchReadErrors, ADirectoryAsMatrixFileStopsTheRun) {
    TempDir dir;
    write_file(dir / "mass.txt", dense_text(example_mass()));
    write_file(dir / "stiffness.mtx", mm_coordinate(example_stiffness(), Triangle::lower));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    const std::vector<std::string> pairs[] = {{"folder", "stiffness.mtx"}, {"mass.txt", "folder"}};
    for (const auto& pair : pairs) {
        const RunResult r = run_batch({"--mass", pair[0], "--stiffness", pair[1], "--node", "1",
                                       "--report", "report.txt", "--json", "report.json"},
                                      dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quorvel-batch: folder: is a directory, not a matrix file\n");
        for (const char* report : {"report.txt", "report.json"})
            EXPECT_EQ(file_exists(dir / report) ? read_file(dir / report) : "", "") << report;
    }
}

} // namespace
