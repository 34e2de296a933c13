// What can be written where the goods file lies: a program started from a folder it may not
// write to (an installed copy run directly) could never save an edit.
#pragma once

#include <string>

// The folder of the goods file, as its name gives it, without a closing "/" ("" for the current
// directory).
std::string GoodsFolder();

enum class GoodsFolderAccess {
    Full,       // edits are saved, and a whole catalogue can replace the goods file
    EditsOnly,  // the goods file can be updated, but nothing can be created beside it
    Nothing,    // the goods file can neither be updated nor created
};

// Tried for real: a file is made in the folder and removed at once, and the goods file is opened
// for update and closed unchanged.
GoodsFolderAccess ProbeGoodsFolder();
