// Line-by-line reading of the text formats in large blocks, read errors never taken for an end.
#include "formats/line_reader.h"

#include "model/error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace matrix_text {

InputFile::InputFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) fail(path + ": cannot be opened: " + std::strerror(errno));
    struct stat st;
    if (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        fail(path + ": is a directory, not a matrix file");
    }
}

InputFile::~InputFile() {
    std::fclose(file_);
}

void fail_read(const std::string& path, int error) {
    fail(path + ": cannot be read: " + std::strerror(error));
}

void check_read(FILE* file, const std::string& path, int error) {
    if (std::ferror(file)) fail_read(path, error ? error : EIO);
}

void rewind_input(FILE* file, const std::string& path) {
    if (std::fseek(file, 0, SEEK_SET) == 0) return;
    // A stream that cannot seek (a pipe) is taken where it stands, unread as far as is known.
    const int error = errno;
    if (std::ftell(file) > 0)
        fail(path + ": cannot be read from its start: " + std::strerror(error));
}

bool LineReader::next(std::string_view& out) {
    for (;;) {
        const char* start = buf.data() + pos;
        const void* nl = std::memchr(start, '\n', len - pos);
        if (nl || (at_end && pos < len)) {
            const char* end = nl ? static_cast<const char*>(nl) : buf.data() + len;
            out = std::string_view(start, static_cast<size_t>(end - start));
            if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
            pos = static_cast<size_t>(end - buf.data()) + (nl ? 1 : 0);
            if (++line == 1 && out.starts_with(byte_order_mark))
                out.remove_prefix(byte_order_mark.size());
            return true;
        }
        if (at_end) return false;
        std::memmove(buf.data(), buf.data() + pos, len - pos);
        len -= pos;
        pos = 0;
        if (len == buf.size()) buf.resize(buf.size() * 2);
        errno = 0;
        const size_t got = std::fread(buf.data() + len, 1, buf.size() - len, file);
        check_read(file, path, errno);
        len += got;
        if (got == 0) at_end = true;
    }
}

} // namespace matrix_text
