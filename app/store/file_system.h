// What the store's file layer asks of each system's half (posix/ and win32/file_system.cpp):
// shared by the layer's own files only.
#pragma once

#include <string>

#include "store/file_io.h"

namespace filesystem_detail {

// A separator of a path's parts on this system.
bool IsSeparator(char c);
// The length of the root that starts `path` ("/", or "C:\\"), 0 for a relative path.
size_t RootLength(const std::string &path);
// Makes the one folder `path` (its own folder is there), the user's own: EEXIST when a name is
// there already.
FileStatus MakeFolder(const std::string &path);
// Before every call that changes a file or a folder: the test hook, when one is set.
void Step(const char *call);

}  // namespace filesystem_detail
