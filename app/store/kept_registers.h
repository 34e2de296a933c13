// The registers the operator named and the port last chosen, kept between runs in a plain text
// file beside the settings file ("registers" in the folder of "ports"):
//
//   port=3
//   number=1001
//   number=1003
//
// The port is COM1 to COM4; the numbers are the factory numbers (1 to 4294967295) in the order
// they were typed, duplicates included, at most KeptNumbersMax of them. Blank lines and lines
// that begin with "#" are skipped. A file that is not a regular file, has no port line, or holds
// anything else is bad: nothing of it is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// As many as the register list holds before its terminating 0.
constexpr size_t KeptNumbersMax = 99;
// The port a run starts on when nothing is kept.
constexpr int16_t KeptDefaultPort = 2;

struct KeptRegisters {
    int16_t port = KeptDefaultPort;
    std::vector<uint32_t> numbers;
    bool operator==(const KeptRegisters &) const = default;
};

enum class KeptState { Missing, Read, Bad };

struct KeptRead {
    KeptState state = KeptState::Missing;
    KeptRegisters kept;  // the defaults unless state is Read
};

// The file's path; "" when no settings folder is known (no home folder).
std::string KeptRegistersFileName();

// What the file at `path` holds (see above); a missing file, or an empty path, is Missing.
KeptRead ReadKeptRegisters(const std::string &path);

// Writes the file beside `path` and renames it over, making the folder when it is missing;
// false when it could not be written (the file is then as it was).
bool WriteKeptRegisters(const std::string &path, const KeptRegisters &kept);
