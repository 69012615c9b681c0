// Whether a file name refers to a file that is already open.
#pragma once

#include <cstdio>
#include <string>

// True when `name` exists and is the very file open as `open_file` (same device and inode),
// whatever path leads to it; false for an empty handle.
bool same_file(const std::string& name, FILE* open_file);
