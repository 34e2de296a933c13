#include "store/goods_place.h"

#include <cerrno>

#include "store/file_io.h"

std::string ChooseGoodsFile(const GoodsPlaceFacts &facts) {
    if (facts.userFile.empty() || facts.besideAccess == GoodsFolderAccess::Full)
        return facts.besideProgram;
    // A catalogue beside the program stays in use while it can be written, even where nothing
    // more can be made beside it (the program then says what cannot be saved).
    if (facts.besideAccess == GoodsFolderAccess::EditsOnly) return facts.besideProgram;
    return facts.userFile;
}

std::string GoodsFileIn(const std::string &folder) {
    const size_t last = folder.find_last_of("/\\");
    const char separator = last != std::string::npos ? folder[last] : '/';
    if (!folder.empty() && folder.back() == separator) return folder + "tavrelok.dat";
    return folder + separator + "tavrelok.dat";
}

GoodsFolderAccess ProbeGoodsFolder(const std::string &goodsPath) {
    const bool creatable = ProbeFolder(FolderOf(goodsPath)).Ok();
    // Whatever the goods file is: one that is not a regular file is refused later, as missing.
    const FileStatus opened = MayWrite(goodsPath);
    const bool missing = opened.error == ENOENT;
    if (!creatable) return opened.Ok() ? GoodsFolderAccess::EditsOnly : GoodsFolderAccess::Nothing;
    return opened.Ok() || missing ? GoodsFolderAccess::Full : GoodsFolderAccess::Nothing;
}

GoodsPlaceFacts FindGoodsPlaceFacts(const std::string &besideProgram,
                                    const std::string &userFolder) {
    GoodsPlaceFacts facts;
    facts.besideProgram = besideProgram;
    facts.besideAccess = ProbeGoodsFolder(besideProgram);
    if (!userFolder.empty()) facts.userFile = GoodsFileIn(userFolder);
    return facts;
}
