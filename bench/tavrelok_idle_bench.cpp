// The idle CPU of the whole program: tavrelok started on Qt's offscreen platform with COM2 on
// the substitute register's pseudo-terminal, polling as it does from its start (an empty
// register list polls the free marker, which the register here takes as its own number). Both
// run in processes of their own; the program's CPU is read from /proc.
//
// Usage: tavrelok_idle_bench [--program PATH] [--seconds S] [--settle S]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "kvantor_sim.h"

namespace {

using namespace kkmbench;

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    const std::string program = args.Text("--program", TAVRELOK_PATH);
    const double seconds = args.Number("--seconds", 10);
    const double settle = args.Number("--settle", 3);
    const std::string figure = "tavrelok: idle CPU polling one register (program, offscreen)";
    const std::string goal = Format("≤ 1 %% of a core over %.0f s", seconds);

    SimProcess sim;
    kvsim::Options options = LineOptions({4203});
    options.answerAnyNumber = true;
    if (!StartPollCounter(sim, options)) return 1;

    // The program in a directory of its own: its goods file lies beside the path it is given.
    char dirTemplate[] = "/tmp/tavrelok-bench-XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const std::string argument0 = std::string(dir) + "/tavrelok";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KKM_COM2", sim.DevicePath().c_str(), 1);
        char *const childArgv[] = {const_cast<char *>(argument0.c_str()), nullptr};
        execv(program.c_str(), childArgv);
        std::perror(program.c_str());
        _exit(127);
    }
    usleep(static_cast<useconds_t>(settle * 1e6));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        sim.Stop();
        Row(figure, goal, "—", "FAILED: the program ended");
        return 1;
    }
    const double cpu0 = ChildCpuSeconds(pid);
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const double cpu = ChildCpuSeconds(pid) - cpu0;
    const double wall = Seconds(Clock::now() - t0);
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    const std::string polls = sim.Stop();
    std::remove((std::string(dir) + "/tavrelok.dat").c_str());
    rmdir(dir);

    const double share = 100.0 * cpu / wall;
    std::printf(
        "tavrelok: %.4f s CPU in %.2f s (%.3f %% of a core) after %.0f s to start; the "
        "register saw %s polls in all\n",
        cpu, wall, share, settle, polls.c_str());
    std::string verdict = share <= 1.0 ? "ok" : "MISSED";
    if (std::atoi(polls.c_str()) == 0)
        verdict = share <= 1.0
                      ? "ok, but PENDING: the program does not poll yet (no link front end)"
                      : "MISSED, and the program does not poll yet";
    Row(figure, goal, Format("%.3f %%", share), verdict);
    return 0;
}
