/*
 * Runs other programs for the tests and collects what they print. RunProgram ties the pieces
 * together: StartProgram spawns the child with its output going to two files, WaitProgram polls
 * until it ends or is killed, and only then are the files read back. Both file names are fixed
 * within the working directory, so runs at the same time each need a directory of their own. The
 * remaining functions are small path, text and folder helpers.
 */
#include "run_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace wintest {

using namespace std::chrono_literals;

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadLines(const std::string &path) {
    std::string text = ReadText(path);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string WinePath(const std::string &path) {
    // "/tmp/a.dat" becomes "Z:\tmp\a.dat"; a relative path would get no root after the drive.
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

pid_t StartProgram(const std::vector<std::string> &args, const std::string &directory,
                   const std::vector<std::string> &environment, const std::string &out,
                   const std::string &err, std::string *error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so relative `out` and `err` are opened from the
    // caller's directory, before the child moves to `directory`.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // argv points into these strings, so the copy must stay alive and unchanged until the spawn.
    std::vector<std::string> storage = args;
    std::vector<char *> argv;
    for (std::string &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Those given first win over this process's own of the same name.
    std::vector<std::string> envStorage = environment;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so a given "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHEXT=.exe" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool given = std::any_of(environment.begin(), environment.end(),
                                       [&](const std::string &g) { return g.rfind(name, 0) == 0; });
        if (!given) envStorage.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot start " + args[0];
        return -1;
    }
    return pid;
}

int WaitProgram(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon and reaps the child,
            // leaving no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult RunProgram(const std::vector<std::string> &args, const std::string &directory,
                     const std::vector<std::string> &environment, std::chrono::seconds limit) {
    RunResult run;
    const std::string outPath = directory + "/.run.out", errPath = directory + "/.run.err";
    // On a failed start run.err holds the reason and run.status keeps its default -1.
    const pid_t pid = StartProgram(args, directory, environment, outPath, errPath, &run.err);
    if (pid < 0) return run;
    run.status = WaitProgram(pid, limit);
    run.out = ReadLines(outPath);
    run.err = ReadLines(errPath);
    if (run.status < 0) run.err += "\n(stopped after the time limit)";
    return run;
}

std::string MakeTempFolder(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

void RemoveTree(const std::string &path) {
    // With an error code remove_all doesn't throw on a file system error, and a missing path
    // counts as success.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace wintest
