// Whether a name refers to a file already open.
#include "platform/same_file.h"

#include <sys/stat.h>

bool same_file(const std::string& name, FILE* open_file) {
    if (!open_file) return false;
    struct stat named, open;
    if (stat(name.c_str(), &named) != 0 || fstat(fileno(open_file), &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}
