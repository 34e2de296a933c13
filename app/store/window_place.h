// Where the main window lies, kept between runs in a plain text file beside the settings file
// ("window" in the folder of "ports"):
//
//   x=120
//   y=80
//   width=900
//   height=640
//
// x and y are the frame's top-left corner on the desktop, width and height the window's inside.
// A file that is missing, not a regular file, or lacks any of the four whole numbers holds no
// place, and the window opens at its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct WindowPlace {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The file's path; "" when no settings folder is known (no home folder).
std::string WindowPlaceFileName();

// The place in the file at `path`; none when it holds none (see above). Sizes must be positive;
// every number lies within plus or minus 1000000.
std::optional<WindowPlace> ReadWindowPlace(const std::string &path);

// Writes the place beside the file and renames it over, making the folder when it is missing;
// false when it could not be written (the window then opens at its default next time).
bool WriteWindowPlace(const std::string &path, const WindowPlace &place);
