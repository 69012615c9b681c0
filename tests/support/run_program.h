// Running the real program with piped answers, and small file helpers for the tests.
#pragma once

#include <string>

struct RunResult {
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
    int status;      // exit status, or 128 + signal number
};

// Runs `exe` in folder `dir` with `answers` as its standard input (closed after them).
RunResult run_program(const std::string& exe, const std::string& dir, const std::string& answers);

// Runs the quorvel program itself.
RunResult run_quorvel(const std::string& dir, const std::string& answers);

// A new empty folder under the system's temporary folder, removed with everything in it when the
// object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The source tree's path of a file, for example "examples/mass.txt".
std::string source_path(const std::string& relative);
