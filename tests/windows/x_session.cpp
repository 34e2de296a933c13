/*
 * Runs a virtual X server of its own, sends input to the windows on it, and turns pictures of them
 * into text that can be compared. Start launches Xvfb and learns its display number, which the
 * later xdotool and screenshot runs get through DISPLAY, so it has to succeed before them. Reading
 * a window goes from the screenshot tool to a PNG, through tesseract, and then through AsRead,
 * which irons out case, spacing and look-alike letters. Stop, also called by the destructor, ends
 * the server.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "run_support.h"

extern char **environ;

namespace wintest {

using namespace std::chrono_literals;

namespace {

// An unset PATH is searched as an empty one and finds nothing; empty entries are skipped, not
// taken as the current folder.
bool OnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Latin capitals and small letters drawn as Cyrillic ones, as UTF-8 pairs.
struct LookAlike {
    char latin;
    const char *cyrillic;
};
constexpr LookAlike kLookAlikes[] = {
    {'A', "А"}, {'B', "В"}, {'C', "С"}, {'E', "Е"}, {'H', "Н"}, {'K', "К"},
    {'M', "М"}, {'O', "О"}, {'P', "Р"}, {'T', "Т"}, {'X', "Х"}, {'a', "а"},
    {'c', "с"}, {'e', "е"}, {'o', "о"}, {'p', "р"}, {'x', "х"}, {'y', "у"},
};

// А to Я (D0 90 to D0 AF) and Ё (D0 81) as their small letters, in UTF-8.
std::string LowerCyrillic(std::string text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // D0 can't be a continuation byte in UTF-8, so stepping one byte at a time never mistakes
        // the middle of a character for a lead.
        if (lead != 0xD0) continue;
        if (next >= 0x90 && next <= 0x9F) {
            // А, D0 90, becomes а, D0 B0: the lead byte stays.
            text[i + 1] = static_cast<char>(next + 0x20);  // а to п
        } else if (next >= 0xA0 && next <= 0xAF) {
            text[i] = static_cast<char>(0xD1);  // р to я
            // Р, D0 A0, becomes р, D1 80: the small letters from here on have the other lead byte.
            text[i + 1] = static_cast<char>(next - 0x20);
        } else if (next == 0x81) {
            text[i] = static_cast<char>(0xD1);  // ё
            text[i + 1] = static_cast<char>(0x91);
        }
        // Passes over the second byte of the pair, on top of the loop's own step.
        ++i;
    }
    return text;
}

}  // namespace

// Gives the first tool that can't be run, or an empty string when all are there. shotTool is
// tested as a path, not looked up on PATH.
std::string MissingXTool(const std::string &shotTool) {
    for (const char *tool : {"Xvfb", "xdotool", "tesseract"})
        if (!OnPath(tool)) return tool;
    if (access(shotTool.c_str(), X_OK) != 0) return shotTool;
    return "";
}

// Expected text must pass through here too before it is compared with what ReadPicture returns.
// "Cop" comes out as the Cyrillic "сор", whichever alphabet the recogniser chose for those
// letters.
std::string AsRead(const std::string &text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            // A run of blanks is only remembered, then written as one space before the next
            // character, so none appear at either end.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        bool replaced = false;
        // Matched before lowering, since the table tells capitals from small letters; Cyrillic
        // capitals put in here are lowered by LowerCyrillic at the end.
        for (const LookAlike &l : kLookAlikes) {
            if (c == l.latin) {
                out += l.cyrillic;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return LowerCyrillic(out);
}

XSession::XSession(std::string shotTool, std::string folder)
    : shotTool_(std::move(shotTool)), folder_(std::move(folder)) {}

XSession::~XSession() {
    Stop();
}

// Blocks until the server reports its display, for about 30 seconds at most. On failure it writes
// to error, which must not be null.
bool XSession::Start(std::string *error) {
    int fds[2];
    if (pipe(fds) != 0) return *error = "no pipe", false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = folder_ + "/xvfb.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The read end first: it may be the very number the write end is moved to.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Descriptor 3 is the one named after -displayfd below.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    char *argv[] = {const_cast<char *>("Xvfb"),      const_cast<char *>("-displayfd"),
                    const_cast<char *>("3"),         const_cast<char *>("-screen"),
                    const_cast<char *>("0"),         const_cast<char *>("1280x1024x24"),
                    const_cast<char *>("-nolisten"), const_cast<char *>("tcp"),
                    const_cast<char *>("-noreset"),  nullptr};
    const int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, read sees the end of the pipe if the server dies, instead of
    // waiting out the deadline.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        server_ = -1;
        return *error = "cannot start Xvfb", false;
    }
    // The server writes its display's number once it takes connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        // Short waits, so that the deadline is checked again even when nothing arrives.
        if (poll(&p, 1, 200) <= 0) continue;
        char c[16];
        const ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Reached by timeout as well as by an early exit of the server; a number without its newline
    // may be cut short and is not used.
    if (number.find('\n') == std::string::npos) {
        Stop();
        return *error = "Xvfb gave no display: " + ReadText(log), false;
    }
    // "99\n" gives ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

void XSession::Stop() {
    // Makes a second call harmless, and keeps kill from getting 0 or -1, which would signal a
    // whole group of processes.
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    if (WaitProgram(server_, 10s) < 0) {
        // WaitProgram has killed it
    }
    server_ = -1;
}

// The output is handed over even when the run fails; the result tells only whether the exit status
// was 0.
bool XSession::Xdotool(const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    const RunResult run = RunProgram(command, folder_, {"DISPLAY=" + display_}, 60s);
    if (out != nullptr) *out = run.out;
    return run.status == 0;
}

std::vector<unsigned long> XSession::Windows(const std::string &title) {
    std::string out;
    std::vector<unsigned long> found;
    // xdotool ends with 1 when nothing matches.
    Xdotool({"search", "--onlyvisible", "--name", title}, &out);
    std::istringstream lines(out);
    unsigned long id = 0;
    while (lines >> id) found.push_back(id);
    return found;
}

// Searches at least once, even with a zero limit. Of several matches the last one listed is
// returned, and 0 means none appeared.
unsigned long XSession::WaitForWindow(const std::string &title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const std::vector<unsigned long> found = Windows(title);
        if (!found.empty()) return found.back();
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

bool XSession::WaitForNoWindow(const std::string &title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (Windows(title).empty()) return true;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string XSession::Title(unsigned long window) {
    std::string out;
    Xdotool({"getwindowname", std::to_string(window)}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Focus and keys go in one xdotool run, and --sync holds the keys back until the window has the
// focus.
bool XSession::Keys(unsigned long window, const std::vector<std::string> &keys) {
    // Without a window manager the window is given the focus directly; a short pause between
    // the keys lets a menu or a dialog open before the next one comes.
    std::vector<std::string> args = {"windowfocus", "--sync",  std::to_string(window),
                                     "key",         "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdotool(args);
}

bool XSession::Type(unsigned long window, const std::string &text) {
    return Xdotool(
        {"windowfocus", "--sync", std::to_string(window), "type", "--delay", "80", text});
}

// QT_QPA_PLATFORM=xcb makes a Qt program draw through X11, whatever platform the caller's
// environment names.
bool XSession::Shot(unsigned long window, const std::string &path, int scale) {
    const RunResult run =
        RunProgram({shotTool_, path, std::to_string(window), std::to_string(scale)}, folder_,
                   {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}, 60s);
    return run.status == 0;
}

// An empty result can mean a failed shot as well as a picture without text. The PNG stays in the
// folder afterwards.
std::string XSession::Read(unsigned long window, const std::string &name) {
    const std::string picture = folder_ + "/" + name + ".png";
    if (!Shot(window, picture, 3)) return "";
    return ReadPicture(picture);
}

// The exit status isn't looked at: a failed run gives whatever text it printed.
std::string XSession::ReadPicture(const std::string &path) {
    // Sparse text: the list's columns are read as words apart, not as a page's lines.
    const RunResult run = RunProgram({"tesseract", path, "stdout", "-l", "rus+eng", "--psm", "11"},
                                     folder_, {"OMP_THREAD_LIMIT=1"}, 120s);
    return AsRead(run.out);
}

}  // namespace wintest
