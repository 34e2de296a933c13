// The telnet side of an rfc2217:// port: the option bytes, the escape of 0xFF, the answers to
// the far end's negotiation and the COM-port control commands that set the far serial port.
#ifndef KKM_TELNET_H
#define KKM_TELNET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mode_text.h"

namespace kkm::telnet {

// Commands (the byte after IAC).
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;  // subnegotiation begins
constexpr uint8_t kSe = 240;  // subnegotiation ends
constexpr uint8_t kNop = 241;

// Bytes a subnegotiation may hold between IAC SB and IAC SE. The COM-port answers a device server
// sends are a few bytes (a signature a few dozen); a subnegotiation that runs past this never
// ends, and the far end is broken.
constexpr size_t kMaxSubnegotiation = 256;

// The options this client asks for, each both ways unless told otherwise.
struct Option {
    uint8_t code;
    const char *name;
    bool weWill;  // we offer it (WILL)
    bool theyDo;  // we ask the far end for it (DO)
};
inline constexpr Option kOptions[] = {
    {0, "BINARY", true, true},             // 8-bit data, no CR NUL rule
    {3, "SUPPRESS-GO-AHEAD", true, true},  // full duplex
    {44, "COM-PORT-OPTION", true, false},  // the far serial port's settings
};
constexpr uint8_t kComPortOption = 44;

// COM-port control commands, client to far end (the far end answers with the command + 100).
constexpr uint8_t kSetBaudRate = 1;  // 4 bytes, big-endian
constexpr uint8_t kSetDataSize = 2;  // 5 to 8
constexpr uint8_t kSetParity = 3;    // 1 none, 2 odd, 3 even, 4 mark, 5 space
constexpr uint8_t kSetStopSize = 4;  // 1 one, 2 two
constexpr uint8_t kSetControl = 5;   // 1 no flow control

// What a client says first: WILL and DO for the options of the table.
std::vector<uint8_t> Greeting();

// The COM-port commands that set the far port to the mode: a rate, data bits, parity and stop
// bits where the mode names them, and no flow control always.
std::vector<uint8_t> ComPortSettings(const ModeText &mode);

// Data bytes as they go out: 0xFF doubled.
void Escape(const uint8_t *bytes, size_t n, std::vector<uint8_t> *out);

// How a Feed ended.
enum class FeedEnd {
    Fed,         // every byte was taken
    SubTooLong,  // a subnegotiation ran past kMaxSubnegotiation: the bytes behind it are not
                 // taken, and the far end is to be dropped
};

// The receiving side: data and commands apart, answers to the far end's negotiation. Each byte
// in gives at most one byte of data and three of answer, so what a Feed adds is bounded by what
// it is given.
class Receiver {
  public:
    Receiver();
    // The data of bytes goes to *data, answers for the far end to *reply. The options of the
    // table that the far end refused, newly, go to *refused (their codes).
    FeedEnd Feed(const uint8_t *bytes, size_t n, std::vector<uint8_t> *data,
                 std::vector<uint8_t> *reply, std::vector<uint8_t> *refused);

  private:
    enum class Step { Data, Command, Option, Sub, SubCommand };
    void Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t> *reply,
                   std::vector<uint8_t> *refused);

    Step step_ = Step::Data;
    uint8_t command_ = 0;
    size_t subBytes_ = 0;  // bytes of the subnegotiation under way so far
    // Per option: we do it / the far end does it. Starts as asked in the greeting.
    bool us_[256];
    bool them_[256];
};

// The name of an option of the table, or "option".
const char *OptionName(uint8_t code);

}  // namespace kkm::telnet

#endif
