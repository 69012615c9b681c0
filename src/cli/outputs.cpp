// Outputs written beside their place and renamed into it once the run has succeeded.
#include "cli/outputs.h"

#include "model/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Whether two paths name the same file: the same device and inode when both exist, else the same
// place once every existing part of each path is resolved.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists) return false;
    std::error_code ea, eb, ec;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), ec);
    return !ea && !eb && !ec && ca == cb;
}

// The permissions a newly created file gets from the process's umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void refuse_shared_files(const std::vector<NamedFile>& inputs,
                         const std::vector<NamedFile>& outputs) {
    for (size_t k = 0; k < outputs.size(); ++k) {
        const NamedFile& out = outputs[k];
        for (const NamedFile& in : inputs)
            if (same_file(out.path, in.path))
                throw Error{ErrorKind::request, out.option + " " + out.path + " is the " +
                                                    in.option.substr(2) + " file " + in.path +
                                                    ": an output would overwrite it"};
        for (size_t j = 0; j < k; ++j)
            if (same_file(out.path, outputs[j].path))
                throw Error{ErrorKind::request, outputs[j].option + " " + outputs[j].path +
                                                    " and " + out.option + " " + out.path +
                                                    " are the same file"};
    }
}

StagedOutputs::~StagedOutputs() {
    for (const Staged& s : staged_) {
        if (s.file) std::fclose(s.file);
        if (!s.temp.empty()) std::remove(s.temp.c_str());
    }
}

FILE* StagedOutputs::create(const std::string& path) {
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, /dev/stdout) is written as it is: there is nothing to
        // keep, and a rename would replace the device.
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) fail(path + ": cannot be created: " + std::strerror(errno));
        staged_.push_back({path, std::string(), path, f});
        return f;
    }
    // Through a symbolic link, the file it leads to is replaced, not the link.
    std::error_code ec;
    const fs::path target = exists ? fs::canonical(path, ec) : fs::path(path);
    if (ec) fail(path + ": cannot be created: " + ec.message());
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string hidden(1, '.');
    hidden.append(target.filename().string()).append(".XXXXXX");
    std::string temp = (folder / hidden).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) fail(path + ": cannot be created: " + std::strerror(errno));
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int error = errno;
        close(fd);
        std::remove(temp.c_str());
        fail(path + ": cannot be created: " + std::strerror(error));
    }
    // mkstemp makes the file private; it gets the permissions any new file would.
    fchmod(fd, new_file_mode());
    staged_.push_back({target.string(), temp, path, f});
    return f;
}

void StagedOutputs::commit() {
    for (Staged& s : staged_) {
        errno = 0;
        const bool failed = std::ferror(s.file) != 0;
        const bool closed = std::fclose(s.file) == 0;
        s.file = nullptr;
        if (failed || !closed)
            fail(s.shown + ": could not be written: " + std::strerror(errno ? errno : EIO));
    }
    while (!staged_.empty()) {
        const Staged& s = staged_.front();
        if (!s.temp.empty() && std::rename(s.temp.c_str(), s.path.c_str()) != 0)
            fail(s.shown + ": could not be put in place: " + std::strerror(errno));
        staged_.erase(staged_.begin());
    }
}
