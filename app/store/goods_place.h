// Where the goods file lies. The program keeps it beside itself, as it always did, wherever that
// folder can be written (each copy of the program in a folder of its own has a catalogue of its
// own); a program installed into a folder that only an administrator may write (Program Files)
// keeps it in the user's own folder for its data instead (%LOCALAPPDATA%\tavrelok on Windows).
#pragma once

#include <string>

// What can be written where the goods file at `goodsPath` lies: a program started from a folder
// it may not write to (an installed copy run directly) could never save an edit.
enum class GoodsFolderAccess {
    Full,       // edits are saved, and a whole catalogue can replace the goods file
    EditsOnly,  // the goods file can be updated, but nothing can be created beside it
    Nothing,    // the goods file can neither be updated nor created
};

// Tried for real: a file is made in the folder and removed at once, and the goods file is opened
// for update and closed unchanged.
GoodsFolderAccess ProbeGoodsFolder(const std::string &goodsPath);

// What the choice is made from, as found on the disk.
struct GoodsPlaceFacts {
    std::string besideProgram;  // the goods file beside the program
    // EditsOnly: a goods file is there and can be written, though nothing can be made beside it
    GoodsFolderAccess besideAccess = GoodsFolderAccess::Nothing;
    std::string userFile;  // the goods file in the user's data folder; empty: there is none
};

// Beside the program when there is no user's folder, when the program's folder takes a
// catalogue, or when a goods file there can still be written (it is never hidden for an empty
// one); otherwise the user's.
std::string ChooseGoodsFile(const GoodsPlaceFacts &facts);

// "tavrelok.dat" in `folder`, joined by the separator the folder's own path uses.
std::string GoodsFileIn(const std::string &folder);

// The facts of the disk for a goods file beside the program at `besideProgram`, and the user's
// data folder `userFolder` (empty: none). The program's folder is probed for real
// (ProbeGoodsFolder).
GoodsPlaceFacts FindGoodsPlaceFacts(const std::string &besideProgram,
                                    const std::string &userFolder);
