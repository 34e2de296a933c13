// Test entry of the store's suite: no Qt application, as the store needs none, and a program
// directory of its own, so that the goods file lands in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/goods_file.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrelok-store-XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("no temporary directory");
        return 1;
    }
    static std::string path;
    path = folder + "/tavrelok";
    programPath = path.c_str();
    const int status = RUN_ALL_TESTS();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return status;
}
