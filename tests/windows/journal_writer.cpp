// journal_writer JOURNAL ID COUNT READY GO: a writer of the report journal through the calls that
// kkmpoll.dll makes, for the test that runs several at once under Wine. It makes the file READY,
// waits (a minute at most) until GO exists, so that all begin together, then appends COUNT
// records of register ID (codes 0, 1, ...), offering one that the lock kept out again as a
// register repeats its report, and prints how many it wrote.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "kkm_journal.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: journal_writer JOURNAL ID COUNT READY GO\n");
        return 2;
    }
    const auto id = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const long count = std::strtol(argv[3], nullptr, 10);
    const HANDLE ready = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 3;
    CloseHandle(ready);
    for (int wait = 0; GetFileAttributesA(argv[5]) == INVALID_FILE_ATTRIBUTES; ++wait) {
        if (wait == 6000) return 4;
        Sleep(10);
    }
    long written = 0;
    for (long i = 0; i < count; ++i) {
        const uint8_t unused[2] = {0, 0};
        const kkmjournal::Report r =
            kkmjournal::ItemReport(id, 0x10, 1, unused, static_cast<int32_t>(i), 100, 1000);
        auto result = kkmjournal::AppendResult::Busy;
        for (int offer = 0; offer < 30 && result == kkmjournal::AppendResult::Busy; ++offer)
            result = kkmjournal::Append(argv[1], r);
        if (result == kkmjournal::AppendResult::Written) ++written;
    }
    std::printf("written %ld\n", written);
    return 0;
}
