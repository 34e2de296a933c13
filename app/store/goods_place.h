// Where the goods file lies. The program keeps it beside itself, as it always did; a program
// installed into a folder that only an administrator may write (Program Files) keeps it in the
// user's own folder for its data instead (%LOCALAPPDATA%\tavrelok on Windows). A catalogue that
// is already in one of the two places is never left for an empty one in the other.
#pragma once

#include <string>

#include "store/catalogue.h"

// What the choice is made from, as found on the disk.
struct GoodsPlaceFacts {
    std::string besideProgram;  // the goods file beside the program
    GoodsFolderAccess besideAccess = GoodsFolderAccess::Nothing;
    bool besideExists = false;  // a goods file (a regular file) is there
    std::string userFile;       // the goods file in the user's data folder; empty: there is none
    bool userExists = false;
};

// Beside the program when there is no user's folder, when a goods file there can be written,
// or when the user's folder holds none and the program's folder takes one; otherwise the
// user's.
std::string ChooseGoodsFile(const GoodsPlaceFacts &facts);

// "tavrelok.dat" in `folder`, joined by the separator the folder's own path uses.
std::string GoodsFileIn(const std::string &folder);

// The facts of the disk for a goods file beside the program at `besideProgram` and one in
// `userFolder` (empty: none). The program's folder is probed for real (ProbeGoodsFolder).
GoodsPlaceFacts FindGoodsPlaceFacts(const std::string &besideProgram,
                                    const std::string &userFolder);
