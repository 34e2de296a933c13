// The program's own small settings files beside the ports file (the window's place, the kept
// registers): lines "key=value", blanks around either ignored, empty lines and lines that begin
// with '#' passed over.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// "<folder of the ports file>/<name>"; "" when no settings folder is known (no home folder).
std::string SettingsFileName(const char *name);

// take(key, value) for each setting of `text`, in order; false when a line holds no '=' or take
// says false.
bool ForEachSetting(std::string_view text,
                    const std::function<bool(std::string_view key, std::string_view value)> &take);

// `text` as the whole file at `path`, written beside and renamed over it, its folder made (the
// user's own) when missing; false when it could not be written.
bool WriteSettingsFile(const std::string &path, const std::string &text);
