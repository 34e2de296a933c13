// A program driven from outside as a person would: a virtual X server (Xvfb) of its own, its
// windows found by their titles, keys pressed on them (xdotool, through the server's XTEST
// extension), pictures of them (x_shot) and their texts read back from the pictures
// (tesseract). Works the same for a Linux program on the xcb platform and for a Windows one
// under Wine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace wintest {

// The tools a session needs, each found on PATH (x_shot is given by its full path): the first
// one missing, or "".
std::string MissingXTool(const std::string &shotTool);

class XSession {
  public:
    // `shotTool` is the path of x_shot; `folder` takes the tools' output files.
    XSession(std::string shotTool, std::string folder);
    ~XSession();  // stops the server
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Starts Xvfb on a display it chooses itself (-displayfd), so that sessions of tests that
    // run at once do not meet.
    bool Start(std::string *error);
    void Stop();
    // ":N", for DISPLAY.
    const std::string &Display() const { return display_; }

    // The visible windows whose title matches the regular expression `title` (xdotool's
    // search), in the server's stacking order.
    std::vector<unsigned long> Windows(const std::string &title);
    // Waits until a visible window with such a title is there: its id, or 0 after `limit`.
    unsigned long WaitForWindow(const std::string &title, std::chrono::milliseconds limit);
    // Waits until no visible window has such a title.
    bool WaitForNoWindow(const std::string &title, std::chrono::milliseconds limit);
    std::string Title(unsigned long window);

    // Gives the window the keyboard and presses the keys one after the other, in xdotool's
    // names ("alt+1", "Return", "shift+Tab"); or types the text.
    bool Keys(unsigned long window, const std::vector<std::string> &keys);
    bool Type(unsigned long window, const std::string &text);

    // A picture of the window (0: the whole screen) into `path`, enlarged `scale` times.
    bool Shot(unsigned long window, const std::string &path, int scale = 1);
    // The text of a picture of the window as tesseract reads it, in Russian and English, with
    // the Latin letters that look like Cyrillic ones turned into those ("KKM" and "ККМ" read
    // the same), capitals into small letters and every run of white space one space.
    std::string Read(unsigned long window, const std::string &name);
    // The same for a picture taken before.
    std::string ReadPicture(const std::string &path);
    const std::string &Folder() const { return folder_; }

  private:
    bool Xdotool(const std::vector<std::string> &args, std::string *out = nullptr);

    std::string shotTool_, folder_, display_;
    pid_t server_ = -1;
};

// The same normalisation for an expected text.
std::string AsRead(const std::string &text);

}  // namespace wintest
