// kkmlink.dll's fast send under Wine, 32- and 64-bit, against the substitute register on a line
// paced both ways at 19200 baud: the whole base (1001 items) loaded by the Win32 test host with
// FAST_SEND=1, against the line's limit of 84 bytes an item at 1920 bytes/s (43.8 s), as
// kkmlink_bench send --fast measures libkkmlink.so.
//
// Usage: wine_send_bench --root BUILD. BUILD holds the Windows builds (win32/, win64/) and the
// Wine prefix whose COM1 is BUILD/wine-com1, both made by scripts/test windows. The time runs
// from the first byte of the first GoodsLoad to the register's last Ack, as the register
// recorded them, so that Wine's own start does not count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "kkm_protocol.h"
#include "kvantor_sim.h"

extern char **environ;

namespace {

using namespace kkmbench;

constexpr uint32_t kReg = 4204;
constexpr double kIdeal = 1001 * 84 / 1920.0;

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs wine with the host in `bin`, its output into log; the exit status, -1 when it did not
// end within the limit.
int RunWine(const std::string &bin, const std::string &prefix, const std::vector<std::string> &args,
            const std::string &log) {
    std::vector<std::string> argStore = {"wine", "kkmlink_host.exe"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                                         "WINEDLLOVERRIDES=mscoree,mshtml=", "KKM_FAST_SEND=1"};
    for (char **e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
    std::vector<char *> argv, envp;
    for (std::string &a : argStore) argv.push_back(a.data());
    for (std::string &e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, bin.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const auto deadline = Clock::now() + 300s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Measure(const std::string &root, const char *width) {
    const std::string figure = Format(
        "kkmlink.dll (%s) under Wine: whole base sent fast (FAST_SEND=1), 1001 items, "
        "line paced both ways",
        width);
    const std::string goal = "≤ 1.15 × 43.8 s (84 bytes an item at 1920 bytes/s)";
    const std::string bin = root + "/" + width + "/tests/windows/bin";
    const std::string prefix = root + "/wine-prefix";
    if (!Exists(bin + "/kkmlink_host.exe") || !Exists(prefix + "/.kkm-com1")) {
        Row(figure, goal, "—", "skipped (run scripts/test windows first)");
        return;
    }
    char dirTemplate[] = "/tmp/kkm-wine-bench-XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    const std::string goods = std::string(dir != nullptr ? dir : "/tmp") + "/tavrelok.dat";
    std::string error;
    if (dir == nullptr || !kvsim::WriteGoodsFile(goods, {}, &error)) {
        Row(figure, goal, "—", "FAILED: no goods file");
        return;
    }
    kvsim::Options options = LineOptions({kReg});
    options.linkPath = root + "/wine-com1";
    kvsim::Register reg(options);
    if (!reg.Start(&error)) {
        Row(figure, goal, "—", "FAILED: " + error);
        return;
    }
    const std::string log = std::string(dir) + "/host.log";
    const int status = RunWine(
        bin, prefix, {"-t", "240", "1", std::to_string(kReg), "Z:" + goods, "send", "1001"}, log);
    reg.Stop();

    Clock::time_point first{}, last{};
    size_t goodsLoads = 0, nameLoads = 0;
    for (const kvsim::FrameRecord &f : reg.Frames()) {
        if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsLoad) {
            if (goodsLoads++ == 0) first = f.begun;
        }
        if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kNameLoad) ++nameLoads;
        if (f.direction == kvsim::Direction::ToPc && f.command == kkm::kAck) last = f.time;
    }
    size_t loaded = 0;
    for (const kvsim::Item &item : reg.GetBase(kReg)) loaded += item.goodsLoaded && item.nameLoaded;
    const double took = Seconds(last - first);
    std::printf(
        "%s: host ended with %d; %zu GoodsLoad, %zu NameLoad frames; register holds %zu "
        "items; %.3f s from the first load to the last Ack\n",
        width, status, goodsLoads, nameLoads, loaded, took);
    std::string verdict = RatioVerdict(took / kIdeal, 1.15);
    if (status != 0 || loaded != 1001) verdict = "FAILED: base incomplete";
    Row(figure, goal, Format("%.2f s", took), verdict);
    std::remove(goods.c_str());
    if (verdict.rfind("FAILED", 0) == 0) return;  // the host's output stays for a look
    std::remove(log.c_str());
    rmdir(dir);
}

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    const std::string root = args.Text("--root", "");
    if (root.empty()) {
        std::fprintf(stderr, "usage: wine_send_bench --root BUILD\n");
        return 2;
    }
    for (const char *width : {"win32", "win64"}) Measure(root, width);
    return 0;
}
