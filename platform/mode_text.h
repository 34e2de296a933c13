// The serial mode text "COMn:baud,parity,data,stop", parsed apart from applying it.
#ifndef KKM_MODE_TEXT_H
#define KKM_MODE_TEXT_H

#include <cstdint>

namespace kkm {

// The rates a port runs at, lowest first: the mode parser takes these and no other, and the
// port's speed table follows this one entry by entry.
inline constexpr uint32_t kBaudRates[] = {110,   300,   600,   1200,   2400,   4800,   9600,
                                          19200, 38400, 57600, 115200, 230400, 460800, 921600};

struct ModeText {
    uint32_t baud = 0;  // 0: not named
    char parity = 0;    // 'n', 'e', 'o', 'm', 's'; 0: not named
    int dataBits = 0;   // 5 to 8; 0: not named
    int stopBits = 0;   // 1 or 2; 0: not named
};

// Parses "COMn:baud[,parity[,data[,stop]]]" or the same without the "COMn:" prefix. Fields may be
// left off from the end but not skipped; blanks around fields are allowed. Returns false for
// anything else, including a baud rate the port cannot run at.
bool ParseModeText(const char *text, ModeText *out);

// Parses "COMn" (n from 1, no leading zero) into n; false for anything else.
bool ParsePortName(const char *name, unsigned *number);

}  // namespace kkm

#endif
