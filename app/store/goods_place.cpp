#include "store/goods_place.h"

#include "store/file_io.h"

namespace {

// Only a regular file is a goods file; a link to one counts, as it does when the file is opened.
bool GoodsFileThere(const std::string &path) {
    return PathKind(path, nullptr, true) == EntryKind::Regular;
}

}  // namespace

std::string ChooseGoodsFile(const GoodsPlaceFacts &facts) {
    if (facts.userFile.empty()) return facts.besideProgram;
    // A catalogue beside the program stays there while it can be written, even where nothing
    // more can be made beside it (the program then says what cannot be saved).
    if (facts.besideExists && facts.besideAccess != GoodsFolderAccess::Nothing)
        return facts.besideProgram;
    if (facts.userExists) return facts.userFile;
    if (facts.besideAccess == GoodsFolderAccess::Full) return facts.besideProgram;
    return facts.userFile;
}

std::string GoodsFileIn(const std::string &folder) {
    const size_t last = folder.find_last_of("/\\");
    const char separator = last != std::string::npos ? folder[last] : '/';
    if (!folder.empty() && folder.back() == separator) return folder + "tavrelok.dat";
    return folder + separator + "tavrelok.dat";
}

GoodsPlaceFacts FindGoodsPlaceFacts(const std::string &besideProgram,
                                    const std::string &userFolder) {
    GoodsPlaceFacts facts;
    facts.besideProgram = besideProgram;
    facts.besideAccess = ProbeGoodsFolder(besideProgram);
    facts.besideExists = GoodsFileThere(besideProgram);
    if (!userFolder.empty()) {
        facts.userFile = GoodsFileIn(userFolder);
        facts.userExists = GoodsFileThere(facts.userFile);
    }
    return facts;
}
