// Running a program in a process group of its own, with a time-out that ends the whole group.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kkmplatform.h"

extern char **environ;

namespace {

int Ended(int result, int32_t value, int32_t *code) {
    if (code != nullptr) *code = value;
    return result;
}

}  // namespace

extern "C" int kkm_run_program(const char *path, const char *const *args, uint32_t argc,
                               const char *log, int32_t timeout_ms, int32_t *code) {
    if (path == nullptr || log == nullptr || (args == nullptr && argc > 0))
        return Ended(KKM_RUN_NOT_STARTED, EINVAL, code);
    std::vector<std::string> all = {path};
    for (uint32_t i = 0; i < argc; ++i) all.emplace_back(args[i] != nullptr ? args[i] : "");
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, which is ended whole: a program may start programs of its own.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return Ended(KKM_RUN_NOT_STARTED, spawned, code);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {  // not ours to wait for: nothing to tell of it
            kill(-pid, SIGKILL);
            return Ended(KKM_RUN_SIGNALLED, 0, code);
        }
        if (timeout_ms >= 0 && Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return Ended(KKM_RUN_TIMED_OUT, 0, code);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the program left running goes with it.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) return Ended(KKM_RUN_EXITED, WEXITSTATUS(status), code);
    return Ended(KKM_RUN_SIGNALLED, WIFSIGNALED(status) ? WTERMSIG(status) : 0, code);
}
