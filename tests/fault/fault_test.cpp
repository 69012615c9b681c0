// Faults from outside the program: files that are not what they are named as, inputs of absurd
// size or content, outputs that cannot be written, and signals while the terminal is in raw mode.
#include "support/run_program.h"
#include "support/transcript.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace transcript;

namespace {

const char* const dump_names[] = {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out"};

// The worked example of the sample model in a fresh working folder.
struct SampleRun {
    TempDir dir;
    SampleRun() {
        write_file(dir / "mass.txt", read_file(source_path("examples/mass.txt")));
        write_file(dir / "stiff.txt", read_file(source_path("examples/stiffness.txt")));
    }
    RunResult run(const std::string& answers) const { return run_quorvel(dir.path, answers); }
    std::string file(const std::string& name) const { return read_file(dir / name); }
};

// What a complete run of the sample model with node 1 prints and writes.
std::string golden(const std::string& name) {
    return read_file(source_path("tests/e2e/golden/node1/" + name));
}

const std::string sample_files = "2\nmass.txt\nstiff.txt\nreport.txt\n";

// The transcript of a complete run of the sample model with node 1, with `after_dialogue` printed
// after the report-file question and the report file named `report`.
std::string complete_run(const std::string& after_dialogue, const std::string& report) {
    std::string t = golden("transcript.txt");
    t.insert(metric_dialogue().size(), after_dialogue);
    const std::string name_line = "\n\n Output file = report.txt \n\n";
    t.replace(t.find(name_line), name_line.size(), "\n\n Output file = " + report + " \n\n");
    return t;
}

TEST(FileQuestions, DirectoryIsAskedForAgain) {
    struct Case {
        const char* role;
        std::string answers, dialogue;
    };
    const std::string after_mass = note + stiff_prompt + report_prompt;
    const Case cases[] = {
        {"mass", "2\nfolder\nmass.txt\nstiff.txt\nreport.txt\n",
         banner + units_prompt + metric + mass_prompt + mass_prompt + after_mass},
        {"stiffness", "2\nmass.txt\nfolder\nstiff.txt\nreport.txt\n",
         banner + units_prompt + metric + mass_prompt + note + stiff_prompt + stiff_prompt +
             report_prompt},
        {"report", "2\nmass.txt\nstiff.txt\nfolder\nreport.txt\n",
         metric_dialogue() + "\n The file folder cannot be created: Is a directory \n" +
             report_prompt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        SampleRun s;
        ASSERT_TRUE(std::filesystem::create_directory(s.dir / "folder"));
        // The input ends at the node question, which stops the run right after the readers.
        const RunResult r = s.run(c.answers);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.dialogue + reading(12) + node_prompt + input_ended);
        EXPECT_TRUE(std::filesystem::is_empty(s.dir / "folder"));
        EXPECT_EQ(s.file("report.txt"), "");
    }
}

// A mass file of 30 million zeros behind a pipe: the count stops at 5101 x 5101 numbers, so the
// program refuses the size and ends while most of the file has not been written yet.
TEST(MatrixFiles, MassFileFarBeyondTheLimitIsRefusedUnread) {
    std::signal(SIGPIPE, SIG_IGN);
    SampleRun s;
    const std::string fifo = s.dir / "huge.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string block(1 << 16, ' ');
    std::string zeros;
    for (size_t k = 0; k < block.size(); k += 2) zeros += "0 ";
    const long long numbers = 30'000'000, per_block = static_cast<long long>(zeros.size()) / 2;
    const long long total = numbers / per_block * static_cast<long long>(zeros.size());
    long long written = 0;
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        while (written < total) {
            const ssize_t w = write(fd, zeros.data(), zeros.size());
            if (w <= 0) break;
            written += w;
        }
        close(fd);
    });
    const RunResult r = s.run("2\nhuge.txt\nstiff.txt\nreport.txt\n");
    // Lets the writer past its open should the program never have opened the pipe.
    close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, metric_dialogue() + size_error);
    EXPECT_EQ(s.file("report.txt"), "");
    const long long limit_bytes = 5101LL * 5101 * 2;
    EXPECT_GE(written, limit_bytes);
    EXPECT_LT(written, total);
}

// One white-space-free token far larger than any read buffer.
const size_t huge_token = 128u << 20;

TEST(MatrixFiles, HugeTokenThatIsNoNumber) {
    SampleRun s;
    write_file(s.dir / "mass.txt", std::string(huge_token, 'x'));
    const RunResult r = s.run(sample_files + "1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, metric_dialogue() + size_error);
}

TEST(MatrixFiles, HugeTokenThatIsAnOrdinaryNumber) {
    // The sample's first stiffness value, 4, written with all those digits.
    SampleRun s;
    const std::string stiffness = s.file("stiff.txt");
    ASSERT_EQ(stiffness.substr(0, 2), "4 ");
    write_file(s.dir / "stiff.txt", "4." + std::string(huge_token, '0') + stiffness.substr(1));
    const RunResult r = s.run(sample_files + "1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden("transcript.txt"));
    EXPECT_EQ(s.file("report.txt"), golden("report.txt"));
}

TEST(MatrixFiles, NumberTooLargeInAVeryLongToken) {
    // 16 million digits: far beyond the double range, so not a finite number.
    SampleRun s;
    std::string mass(16u << 20, '0');
    mass.front() = '1';
    write_file(s.dir / "mass.txt", mass + " 0 0 0\n");
    const RunResult r = s.run(sample_files + "1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              metric_dialogue() + "\n n=2 \n\n reading mass \n\n" + not_finite("mass.txt", 1, 1));
}

TEST(MatrixFiles, MassBeyondSinglePrecision) {
    // The mass values are kept in single precision after the division by the unit's divisor.
    struct Case {
        const char* first; // the sample's first two mass values
        std::string units, tail;
    };
    const std::string lbm = units_prompt + mass_unit_prompt + english;
    const std::string metric_units = units_prompt + metric;
    const std::string files = mass_prompt + note + stiff_prompt + report_prompt;
    const std::string head = "\n n=12 \n\n reading mass \n\n";
    const std::string too_large = "too large for single precision";
    const std::string accepted = reading(12) + node_prompt + input_ended;
    const Case cases[] = {
        {"1e39 0", "2", metric_units + files + head + not_finite("mass.txt", 1, 1, too_large)},
        {"-1e39 0", "2", metric_units + files + head + not_finite("mass.txt", 1, 1, too_large)},
        {"3.4028235e38 0", "2", metric_units + files + accepted},
        {"1e39 0", "1\n1", lbm + files + accepted},
        {"1e39 0", "1\n2", lbm + files + head + not_finite("mass.txt", 1, 1, too_large)},
        {"1e39 nan", "2", metric_units + files + head + not_finite("mass.txt", 1, 1, too_large)},
        {"nan 1e39", "2", metric_units + files + head + not_finite("mass.txt", 1, 1)},
        {"1 1e39", "2", metric_units + files + head + not_finite("mass.txt", 1, 2, too_large)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " with units " + c.units);
        SampleRun s;
        const std::string mass = s.file("mass.txt");
        ASSERT_EQ(mass.substr(0, 4), "1 0 ");
        write_file(s.dir / "mass.txt", c.first + mass.substr(3));
        // The input ends at the node question: a model that is accepted stops there.
        const RunResult r = s.run(c.units + "\nmass.txt\nstiff.txt\nreport.txt\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + c.tail);
    }
}

std::string binary_garbage() {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    std::mt19937 random(20100324);
    for (int k = 0; k < 4096; ++k) bytes += static_cast<char>(random() & 0xff);
    return bytes;
}

// The first n numbers of the sample's stiffness file, then `rest`.
std::string sample_prefix(size_t n, const std::string& rest) {
    const std::string text = read_file(source_path("examples/stiffness.txt"));
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        at = text.find_first_not_of(" \n", at);
        at = text.find_first_of(" \n", at);
    }
    return text.substr(0, at) + rest;
}

TEST(MatrixFiles, ContentsThatAreNotAMatrix) {
    struct Case {
        const char* name;
        const char* file; // which file gets the contents
        std::string contents;
        std::string tail; // the transcript after the report prompt
        int status;
    };
    const std::string space = " \t\r\n\v\f \n\n\t ";
    const std::string stiffness_ok = reading(12);
    const Case cases[] = {
        {"empty mass file", "mass.txt", "", size_error, 1},
        {"empty stiffness file", "stiff.txt", "", stiffness_ok + read_error(144, 0), 1},
        {"white space mass file", "mass.txt", space, size_error, 1},
        {"white space stiffness file", "stiff.txt", space, stiffness_ok + read_error(144, 0), 1},
        {"binary mass file", "mass.txt", binary_garbage(), size_error, 1},
        {"binary stiffness file", "stiff.txt", binary_garbage(), stiffness_ok + read_error(144, 0),
         1},
        {"NUL bytes only", "mass.txt", std::string(1000, '\0'), size_error, 1},
        // A NUL byte ends the numbers as any other non-number does.
        {"NUL after four numbers", "mass.txt", "1 2 3 4" + std::string(1, '\0') + " 5 6 7 8 9",
         reading(2) + node_prompt + node_error, 1},
        {"NUL inside the stiffness", "stiff.txt", sample_prefix(100, std::string(1, '\0') + " 1"),
         stiffness_ok + read_error(144, 100), 1},
        {"NUL right after the last number", "stiff.txt", sample_prefix(144, std::string(3, '\0')),
         stiffness_ok + retained(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRun s;
        write_file(s.dir / c.file, c.contents);
        const RunResult r = s.run(sample_files + "1\n");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.out, golden("transcript.txt"));
        } else {
            EXPECT_EQ(r.out, metric_dialogue() + c.tail);
            for (const char* name :
                 {"report.txt", "aK22.out", "aK21.out", "ainvK22.out", "aCC.out"})
                EXPECT_EQ(s.file(name), "") << name;
        }
    }
}

TEST(Output, ReportOnAFullDevice) {
    SampleRun s;
    const RunResult r = s.run("2\nmass.txt\nstiff.txt\n/dev/full\n1\n");
    const std::string complete = golden("transcript.txt");
    EXPECT_EQ(r.status, 1);
    // Everything up to the report's last console line, then the failure instead of the name of
    // the report file and the completion message.
    EXPECT_EQ(r.out, complete.substr(0, complete.find("\n\n Output file = ")) +
                         write_failed("/dev/full", "No space left on device"));
    // The dumps were complete before the report was written.
    for (const char* name : dump_names) EXPECT_EQ(s.file(name), golden(name)) << name;
}

TEST(Output, ConsoleOnAFullDevice) {
    struct Case {
        const char* name;
        std::string mass; // empty: the sample's
        std::string report;
    };
    const Case cases[] = {{"complete run", "", golden("report.txt")}, {"error stop", "1 2 3", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRun s;
        if (!c.mass.empty()) write_file(s.dir / "mass.txt", c.mass);
        const std::string wrapper = s.dir / "on-full-device.sh";
        write_file(wrapper, std::string("#!/bin/sh\nexec '") + QUORVEL_EXE + "' >/dev/full\n");
        ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
        const RunResult r = run_program(wrapper, s.dir.path, sample_files + "1\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "\n Error: the console output could not be written. \n");
        EXPECT_EQ(s.file("report.txt"), c.report);
    }
}

TEST(Output, DumpThatCannotBeWritten) {
    for (const char* name : dump_names) {
        SCOPED_TRACE(name);
        SampleRun s;
        ASSERT_EQ(symlink("/dev/full", (s.dir / name).c_str()), 0);
        const RunResult r = s.run(sample_files + "1\n");
        const bool in_partition =
            std::string(name) == "aK22.out" || std::string(name) == "aK21.out";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, metric_dialogue() + reading(12) + retained(0) + stages +
                             (in_partition ? "" : transformation) +
                             write_failed(name, "No space left on device"));
        EXPECT_EQ(s.file("report.txt"), "");
    }
}

TEST(Output, DumpThatCannotBeCreatedIsSkipped) {
    for (const char* name : dump_names) {
        SCOPED_TRACE(name);
        SampleRun s;
        ASSERT_TRUE(std::filesystem::create_directory(s.dir / name));
        const RunResult r = s.run(sample_files + "1\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, complete_run(dump_skipped(name, "Is a directory"), "report.txt"));
        EXPECT_EQ(s.file("report.txt"), golden("report.txt"));
        for (const char* other : dump_names) {
            if (other != name) {
                EXPECT_EQ(s.file(other), golden(other)) << other;
            }
        }
    }
}

TEST(Output, NeverOverwritesAFileOfTheRun) {
    struct Case {
        const char* name;
        std::string mass, stiffness; // the names of the input files
        std::string report_answers;  // one name, or a refused name and then report.txt
        std::string after_dialogue;  // what the refusal prints
        std::string report;          // where the report goes
    };
    const std::string refused = "\n The file %s cannot be created: it is an input matrix file \n";
    auto refusal = [&](const std::string& name) {
        std::string text = refused;
        return text.replace(text.find("%s"), 2, name) + report_prompt;
    };
    const Case cases[] = {
        {"report named as the mass file", "mass.txt", "stiff.txt", "mass.txt\nreport.txt",
         refusal("mass.txt"), "report.txt"},
        {"report named as the stiffness file by another path", "mass.txt", "stiff.txt",
         "./stiff.txt\nreport.txt", refusal("./stiff.txt"), "report.txt"},
        {"stiffness file named as a dump", "mass.txt", "aCC.out", "report.txt",
         dump_skipped("aCC.out", "it is an input matrix file"), "report.txt"},
        {"mass file named as a dump", "aK22.out", "stiff.txt", "report.txt",
         dump_skipped("aK22.out", "it is an input matrix file"), "report.txt"},
        {"report named as a dump", "mass.txt", "stiff.txt", "ainvK22.out",
         dump_skipped("ainvK22.out", "it is the output file"), "ainvK22.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleRun s;
        std::filesystem::rename(s.dir / "mass.txt", s.dir / c.mass);
        std::filesystem::rename(s.dir / "stiff.txt", s.dir / c.stiffness);
        const RunResult r =
            s.run("2\n" + c.mass + "\n" + c.stiffness + "\n" + c.report_answers + "\n1\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, complete_run(c.after_dialogue, c.report));
        EXPECT_EQ(s.file(c.report), golden("report.txt"));
        EXPECT_EQ(s.file(c.mass), read_file(source_path("examples/mass.txt")));
        EXPECT_EQ(s.file(c.stiffness), read_file(source_path("examples/stiffness.txt")));
    }
}

TEST(Output, ReadOnlyWorkingFolderSkipsEveryDump) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from writing";
    SampleRun s;
    TempDir elsewhere;
    ASSERT_EQ(chmod(s.dir.path.c_str(), 0555), 0);
    const RunResult r = s.run("2\nmass.txt\nstiff.txt\n" + (elsewhere / "report.txt") + "\n1\n");
    std::string warnings;
    for (const char* name : dump_names) warnings += dump_skipped(name, "Permission denied");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, complete_run(warnings, elsewhere / "report.txt"));
    EXPECT_EQ(read_file(elsewhere / "report.txt"), golden("report.txt"));
    for (const char* name : dump_names) EXPECT_FALSE(file_exists(s.dir / name)) << name;
}

} // namespace
