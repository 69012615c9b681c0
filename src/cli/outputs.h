// The files a quorvel-batch run writes. Each is written under a temporary name in its own folder
// and renamed into place only when the whole run has succeeded, so a failed run leaves what was
// there before; and no output may be an input or another output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One file the run reads or writes, named for messages by the option that gave it.
struct NamedFile {
    std::string option; // "--mass", "--report", "--dumps", ...
    std::string path;
};

// Refuses (Error of kind request) any output that is the same file as an input or as
// another output, whatever path leads to it. Nothing is created.
void refuse_shared_files(const std::vector<NamedFile>& inputs,
                         const std::vector<NamedFile>& outputs);

class StagedOutputs {
  public:
    StagedOutputs() = default;
    ~StagedOutputs(); // removes every temporary file not yet renamed into place
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // A new temporary file beside `path` that commit() will rename to `path`. Throws Error
    // when it cannot be created.
    FILE* create(const std::string& path);

    // Closes every file, checking that it was written whole, then renames each into place.
    // Throws Error naming the file that failed; the files not yet renamed are removed.
    void commit();

  private:
    struct Staged {
        std::string path;  // where the file goes (through symbolic links)
        std::string temp;  // where it is written; empty when written in place (a device)
        std::string shown; // the path as the user gave it, for messages
        FILE* file;
    };
    std::vector<Staged> staged_;
};
