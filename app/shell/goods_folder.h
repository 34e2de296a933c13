// Whether the goods file can be kept where it lies: a program started from a folder it may not
// write to (an installed copy run directly) could never save an edit.
#pragma once

#include <string>

// The folder of the goods file, as its name gives it, without a closing "/" ("" for the current
// directory).
std::string GoodsFolder();

// True when a file can be made in the goods file's folder and the goods file, where it exists,
// can be opened for update. Tried for real: a file is made there and removed at once, and the
// goods file is opened and closed unchanged.
bool GoodsFolderWritable();
