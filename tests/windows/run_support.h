// What the tests that run other programs share: files read whole, Linux paths as Wine shows
// them, and programs started with their output into files, waited for within a limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace wintest {

bool Exists(const std::string &path);
std::string ReadText(const std::string &path);
// A Windows program's text output, with its line ends as on Linux.
std::string ReadLines(const std::string &path);
// A Linux path as Wine's drive Z: shows it.
std::string WinePath(const std::string &path);
bool Has(const std::string &text, const std::string &part);

struct RunResult {
    int status = -1;  // exit status; -1 when it had to be stopped
    std::string out, err;
};

// Starts a program with its standard output and error into `out` and `err` (Wine is not given
// pipes) and its input from /dev/null, in `directory`, with `environment` added to this
// process's own. The process id, or -1 with *error set.
pid_t StartProgram(const std::vector<std::string> &args, const std::string &directory,
                   const std::vector<std::string> &environment, const std::string &out,
                   const std::string &err, std::string *error);

// Waits for a started program at most `limit`; one still running then is killed. Its exit
// status, or -1 when it was killed or died of a signal.
int WaitProgram(pid_t pid, std::chrono::milliseconds limit);

// Runs a program to its end (at most `limit`) with its output into files in `directory`.
RunResult RunProgram(const std::vector<std::string> &args, const std::string &directory,
                     const std::vector<std::string> &environment, std::chrono::seconds limit);

// A new folder under the system's temporary folder, or "" when none can be made.
std::string MakeTempFolder(const char *prefix);
// Removes a folder with everything in it.
void RemoveTree(const std::string &path);

}  // namespace wintest
