/*
 * Works out the folder from the goods file's name and tests by real file operations whether files
 * there can be created and updated.
 */
#include "shell/goods_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "store/goods_file.h"

std::string GoodsFolder() {
    const std::string file = GoodsFileName();
    const size_t slash = file.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    // For "/goods" the slash is at 0: cutting there would give "", which means the current
    // directory.
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

GoodsFolderAccess ProbeGoodsFolder() {
    const std::string folder = GoodsFolder();
    // A name made unique by mkstemp, so that two programs starting at once do not meet.
    std::string probe = folder.empty()         ? std::string("./")
                        : folder.back() == '/' ? folder
                                               : folder + "/";
    probe += ".tavrelok-XXXXXX";
    const int fd = mkstemp(probe.data());
    const bool creatable = fd >= 0;
    if (creatable) {
        close(fd);
        unlink(probe.c_str());
    }
    const std::string file = GoodsFileName();
    // Without O_CREAT a missing file is reported, not made.
    const int goods = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const bool missing = goods < 0 && errno == ENOENT;
    if (goods >= 0) close(goods);
    if (!creatable) return goods >= 0 ? GoodsFolderAccess::EditsOnly : GoodsFolderAccess::Nothing;
    // A missing file can still be created, so it counts as Full; one that exists but refuses
    // opening does not.
    return goods >= 0 || missing ? GoodsFolderAccess::Full : GoodsFolderAccess::Nothing;
}
