// The program's own path on POSIX: argument 0 when it names a path (a link the program was
// started through stays that link, since the goods file lies beside it), else the system's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kkmplatform.h"

namespace {

std::string Self() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return self;
}

TEST(ProgramFile, IsArgumentZeroWhenItNamesAPathElseTheSystemsName) {
    const std::pair<const char *, std::string> cases[] = {
        {"/home/ivan/.local/share/tavrelok/tavrelok", "/home/ivan/.local/share/tavrelok/tavrelok"},
        {"./tavrelok", "./tavrelok"},
        {"tavrelok", Self()},  // found through PATH
        {nullptr, Self()},
    };
    for (const auto &[argument0, expected] : cases) {
        char path[4096];
        EXPECT_EQ(kkm_program_file(argument0, path, sizeof path),
                  static_cast<int32_t>(expected.size()))
            << (argument0 ? argument0 : "(null)");
        EXPECT_EQ(path, expected);
    }
    char small[4] = "xyz";
    EXPECT_EQ(kkm_program_file("/a/long/path", small, sizeof small), -1);
    EXPECT_STREQ(small, "") << "a path that does not fit is not cut short";
}

}  // namespace
