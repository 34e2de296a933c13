// Shared by the goods file fuzzers: a check that stops the run, and a throwaway program directory
// so the goods file beside the "program" never touches a real one.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/goods_file.h"

namespace fuzz_support {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Points programPath into a fresh directory made from pattern (ending in XXXXXX); the goods file
// and the directory are removed at exit.
inline void UseTemporaryProgramDir(const char *pattern) {
    static std::string dir;
    static std::string program;  // programPath points here for the whole run
    dir = pattern;
    Require(mkdtemp(dir.data()) != nullptr);
    program = dir + "/tavrelok";
    programPath = program.c_str();
    std::atexit([] {
        std::remove(GoodsFileName().c_str());
        rmdir(dir.c_str());
    });
}

// Replaces the goods file with exactly these bytes.
inline void WriteGoodsFile(const uint8_t *image, size_t size) {
    GoodsFile file = OpenGoodsFile("wb");
    Require(file != nullptr);
    Require(std::fwrite(image, 1, size, file.get()) == size);
}

}  // namespace fuzz_support
