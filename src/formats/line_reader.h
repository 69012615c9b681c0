// The text of the matrix files: opening a file for reading, reading it line by line in large
// blocks, and refusing it when a read fails. Failures are thrown as Error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace matrix_text {

// A file opened for reading ("rb"), closed when the object goes. A file that cannot be opened is
// refused: "path: cannot be opened: <reason>", and so is a directory: "path: is a directory, not
// a matrix file".
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    FILE* get() const { return file_; }

  private:
    FILE* file_;
};

// Refuses a file whose reading failed with the given errno: "path: cannot be read: <reason>".
[[noreturn]] void fail_read(const std::string& path, int error);

// Refuses `path` when its stream has had a read error; `error` is errno after the failed call
// (EIO is named when it is 0).
void check_read(FILE* file, const std::string& path, int error);

// Puts the stream back to its start, where every reader begins; refused when the stream has been
// read and cannot go back.
void rewind_input(FILE* file, const std::string& path);

// A UTF-8 byte-order mark, which a file may start with and which is then skipped.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Lines of a stream of any size, read in large blocks from where the stream stands; the line end
// (LF or CR LF) is dropped, and so is a byte-order mark at the start of the first line. The
// stream is not closed. A read error is refused with `path`, never taken for the end of the file.
struct LineReader {
    FILE* file;
    const std::string& path; // for messages
    std::vector<char> buf;   // grows when a line is longer
    size_t pos = 0, len = 0;
    bool at_end = false;
    long long line = 0; // number of the line last returned

    LineReader(FILE* f, const std::string& name, size_t block) : file(f), path(name), buf(block) {}

    // The next line, or false at the end of the file.
    bool next(std::string_view& out);
};

} // namespace matrix_text
