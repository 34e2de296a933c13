// kvantor-sim: a substitute Kvantor register on a pseudo-terminal or a serial device.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kvantor_sim.h"
#include "options.h"

namespace {

using kvsim::program::Settings;

// Gives main the exit status 2 for a bad command line or an unreadable goods file; a failure to
// start the register or to write the saved base exits with 1.
int Fail(const std::string &message) {
    std::fprintf(stderr, "kvantor-sim: %s\n", message.c_str());
    return 2;
}

// The base every number starts with. False with a message when the goods file cannot be read.
bool StartingBase(const Settings &s, kvsim::Base *base, std::string *error) {
    *base = kvsim::EmptyBase();
    if (s.sampleBase) *base = kvsim::SampleBase();
    if (s.baseFile.empty()) return true;
    std::vector<kvsim::GoodsRecord> records;
    if (!kvsim::ReadGoodsFile(s.baseFile, &records, error)) return false;
    size_t skipped = 0;
    *base = kvsim::BaseFromRecords(records, &skipped);
    // The count is of the records read from the file, so the skipped ones are included in it.
    std::fprintf(stderr, "kvantor-sim: %zu records from %s", records.size(), s.baseFile.c_str());
    if (skipped) std::fprintf(stderr, ", %zu with codes outside 0..1000 skipped", skipped);
    std::fputc('\n', stderr);
    return true;
}

// Every frame and every skipped run of bytes as a line on stdout, stamped from `start`.
void PrintTraffic(kvsim::Options *options, std::mutex *printLock, kvsim::Clock::time_point start) {
    // The start time is captured by value, and the callbacks copy this lambda, so both outlive
    // PrintTraffic. A frame 1.5 s after the start is stamped 1.500, padded to ten characters.
    auto stamp = [start](kvsim::Clock::time_point t) {
        return std::chrono::duration<double>(t - start).count();
    };
    options->onFrame = [=](const kvsim::FrameRecord &f) {
        std::lock_guard<std::mutex> lock(*printLock);
        std::printf("%10.3f %s %s\n", stamp(f.time),
                    f.direction == kvsim::Direction::FromPc ? "pc>" : "<kkm",
                    kvsim::Describe(f).c_str());
        std::fflush(stdout);
    };
    options->onGarbage = [=](std::span<const uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(*printLock);
        std::printf("%10.3f pc> skipped %zu byte%s:", stamp(kvsim::Clock::now()), bytes.size(),
                    bytes.size() == 1 ? "" : "s");
        // A run of 40 bytes shows its full count, its first 32 bytes and then " ..."; one of
        // exactly 32 is printed whole without the dots.
        for (size_t i = 0; i < bytes.size() && i < 32; ++i) std::printf(" %02X", bytes[i]);
        std::printf("%s\n", bytes.size() > 32 ? " ..." : "");
        std::fflush(stdout);
    };
}

// Writes the first number's base to --save-base; the exit status.
int SaveBase(const Settings &s, const kvsim::Register &reg) {
    if (s.saveFile.empty()) return 0;
    // front() needs at least one number, which CheckTogether has made sure of by the time main
    // gets here.
    const auto records = kvsim::RecordsFromBase(reg.GetBase(s.options.numbers.front()));
    std::string error;
    if (!kvsim::WriteGoodsFile(s.saveFile, records, &error)) {
        std::fprintf(stderr, "kvantor-sim: %s\n", error.c_str());
        return 1;
    }
    if (!s.quiet)
        std::fprintf(stderr, "kvantor-sim: %zu items written to %s\n", records.size(),
                     s.saveFile.c_str());
    return 0;
}

// With --show-base: every item each number was loaded, as it holds it now.
void ShowBase(const Settings &s, const kvsim::Register &reg) {
    if (!s.showBase) return;
    for (uint32_t n : s.options.numbers) {
        const kvsim::Base base = reg.GetBase(n);
        for (int i = 0; i < kvsim::kItemCount; ++i) {
            const kvsim::Item &item = base[static_cast<size_t>(i)];
            if (item.goodsLoaded || item.nameLoaded)
                std::printf("base %s\n", kvsim::DescribeItem(n, i, item).c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings;
    std::string error;
    if (!kvsim::program::ParseCommandLine(argc, argv, &settings, &error)) return Fail(error);
    // This has to come before the settings are used: at --help the parser returns true without
    // checking the options together, so there may be no number and no line.
    if (settings.help) {
        std::fputs(kvsim::program::Usage().c_str(), stdout);
        return 0;
    }
    kvsim::Base base;
    if (!StartingBase(settings, &base, &error)) return Fail(error);

    // Signals are taken by sigwait below; block them before the register's thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe fails instead of ending the process, so the
    // base can still be saved on exit.
    signal(SIGPIPE, SIG_IGN);

    std::mutex printLock;
    if (!settings.quiet) PrintTraffic(&settings.options, &printLock, kvsim::Clock::now());

    kvsim::Register reg(settings.options);
    for (uint32_t n : settings.options.numbers) reg.SetBase(n, base);
    for (kvsim::program::Scripted &q : settings.scripted) reg.Queue(q.number, std::move(q.answer));
    reg.SetFaults(settings.faults);
    if (!reg.Start(&error)) {
        std::fprintf(stderr, "kvantor-sim: %s\n", error.c_str());
        return 1;
    }
    {
        // Traffic may already be printed by the callbacks once Start returns, and the lock keeps
        // this line whole among theirs. The flush lets a program reading stdout through a pipe see
        // the path at once.
        std::lock_guard<std::mutex> lock(printLock);
        if (settings.pty) std::printf("pty %s\n", reg.DevicePath().c_str());
        std::fflush(stdout);
    }

    int sig = 0;
    // A signal that came after the mask was set stays pending, so it is not lost and sigwait
    // returns for it at once.
    sigwait(&signals, &sig);
    // The register is stopped before its base is read for printing and saving.
    reg.Stop();
    ShowBase(settings, reg);
    return SaveBase(settings, reg);
}
