// The telnet option exchange of an rfc2217:// port, kept to what a client of a serial device
// server needs: every answer follows the table, so no negotiation can loop.
#include "telnet.h"

namespace kkm::telnet {
namespace {

// Scans the short option table. Null means the option is not in it, which Negotiate answers with a
// refusal and OptionName with a general word.
const Option *Find(uint8_t code) {
    for (const Option &o : kOptions) {
        if (o.code == code) return &o;
    }
    return nullptr;
}

// Appends one three-byte sequence. PutComPort passes kSb as the command, so the same helper also
// opens a subnegotiation.
void Put(std::vector<uint8_t> *out, uint8_t command, uint8_t option) {
    out->push_back(kIac);
    out->push_back(command);
    out->push_back(option);
}

// The value goes through Escape because a raw 0xFF in it would be read as IAC and could cut the
// subnegotiation short. A rate of 19200 (0x4B00) goes out as FF FA 2C 01 00 00 4B 00 FF F0.
void PutComPort(std::vector<uint8_t> *out, uint8_t command, const uint8_t *value, size_t n) {
    Put(out, kSb, kComPortOption);
    out->push_back(command);
    Escape(value, n, out);
    out->push_back(kIac);
    out->push_back(kSe);
}

}  // namespace

// With the present table this gives 15 bytes: WILL and DO for 0 and for 3, then WILL alone for 44.
// Receiver's constructor presets its flags from the same table, so the two must stay in step.
std::vector<uint8_t> Greeting() {
    std::vector<uint8_t> out;
    for (const Option &o : kOptions) {
        if (o.weWill) Put(&out, kWill, o.code);
        if (o.theyDo) Put(&out, kDo, o.code);
    }
    return out;
}

// Builds one subnegotiation per setting, one after another in a single buffer. A zero rate, data
// bits or stop bits means the mode does not name it, and the far port keeps what it has.
std::vector<uint8_t> ComPortSettings(const ModeText &mode) {
    std::vector<uint8_t> out;
    if (mode.baud != 0) {
        const uint8_t rate[] = {
            static_cast<uint8_t>(mode.baud >> 24), static_cast<uint8_t>(mode.baud >> 16),
            static_cast<uint8_t>(mode.baud >> 8), static_cast<uint8_t>(mode.baud)};
        PutComPort(&out, kSetBaudRate, rate, sizeof rate);
    }
    if (mode.dataBits != 0) {
        const uint8_t size = static_cast<uint8_t>(mode.dataBits);
        PutComPort(&out, kSetDataSize, &size, 1);
    }
    static constexpr struct {
        char letter;
        uint8_t value;
    } kParities[] = {{'n', 1}, {'o', 2}, {'e', 3}, {'m', 4}, {'s', 5}};
    // A parity letter that matches no row sends nothing, so the far port's parity stays as it was.
    for (const auto &p : kParities) {
        if (p.letter == mode.parity) PutComPort(&out, kSetParity, &p.value, 1);
    }
    if (mode.stopBits != 0) {
        const uint8_t stop = static_cast<uint8_t>(mode.stopBits);
        PutComPort(&out, kSetStopSize, &stop, 1);
    }
    const uint8_t noFlowControl = 1;
    PutComPort(&out, kSetControl, &noFlowControl, 1);
    return out;
}

void Escape(const uint8_t *bytes, size_t n, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < n; ++i) {
        out->push_back(bytes[i]);
        if (bytes[i] == kIac) out->push_back(kIac);
    }
}

// Counts every option in the greeting as already on, so the far end's agreement changes nothing
// and draws no answer. The index is an int because a uint8_t would wrap to 0 before reaching 256.
Receiver::Receiver() {
    for (int i = 0; i < 256; ++i) {
        const Option *o = Find(static_cast<uint8_t>(i));
        us_[i] = o != nullptr && o->weWill;
        them_[i] = o != nullptr && o->theyDo;
    }
}

// Runs a state machine whose step, command and count live in the object, so a sequence split
// between two calls carries on where it stopped. Output is appended; the vectors are not cleared
// here.
FeedEnd Receiver::Feed(const uint8_t *bytes, size_t n, std::vector<uint8_t> *data,
                       std::vector<uint8_t> *reply, std::vector<uint8_t> *refused) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (step_) {
            case Step::Data:
                if (b == kIac)
                    step_ = Step::Command;
                else
                    data->push_back(b);
                break;
            case Step::Command:
                if (b == kIac) {
                    data->push_back(kIac);
                    step_ = Step::Data;
                } else if (b >= kWill && b <= kDont) {
                    // WILL, WONT, DO and DONT are the consecutive codes 251 to 254. The option
                    // byte may come only with the next Feed, so the command is kept in a member.
                    command_ = b;
                    step_ = Step::Option;
                } else if (b == kSb) {
                    step_ = Step::Sub;
                    subBytes_ = 0;
                } else {
                    step_ = Step::Data;  // other commands (NOP among them) carry nothing
                }
                break;
            case Step::Option:
                Negotiate(command_, b, reply, refused);
                step_ = Step::Data;
                break;
            case Step::Sub:  // the far end's answers to our settings: not needed
                if (b == kIac) {
                    step_ = Step::SubCommand;
                } else if (++subBytes_ > kMaxSubnegotiation) {
                    return FeedEnd::SubTooLong;
                }
                break;
            case Step::SubCommand:
                if (b == kSe) {
                    step_ = Step::Data;
                    break;
                }
                // The IAC was not counted when it arrived, so both bytes are added now. With 255
                // counted already, an escaped 0xFF makes 257 and ends the Feed.
                subBytes_ += 2;  // an escaped 0xFF, or a stray IAC and what follows it
                if (subBytes_ > kMaxSubnegotiation) return FeedEnd::SubTooLong;
                step_ = Step::Sub;
                break;
        }
    }
    return FeedEnd::Fed;
}

// For an option of the table, an answer goes out only when its flag changes, which is what stops
// two ends from confirming each other forever. After the greeting, DO 0 is silent; DONT 44 clears
// the flag, answers WONT 44 and reports 44 as refused; a second DONT 44 does nothing.
void Receiver::Negotiate(uint8_t command, uint8_t option, std::vector<uint8_t> *reply,
                         std::vector<uint8_t> *refused) {
    const Option *o = Find(option);
    switch (command) {
        case kDo:  // the far end asks us to do it, or agrees that we do
            if (o != nullptr && o->weWill) {
                // The flag is off here only after an earlier DONT, so a far end that changes its
                // mind gets a fresh WILL.
                if (!us_[option]) Put(reply, kWill, option);
                us_[option] = true;
            } else {
                Put(reply, kWont, option);
            }
            break;
        case kDont:
            if (us_[option]) {
                us_[option] = false;
                Put(reply, kWont, option);
                if (o != nullptr) refused->push_back(option);
            }
            break;
        case kWill:  // the far end offers to do it, or agrees to
            if (o != nullptr && o->theyDo) {
                if (!them_[option]) Put(reply, kDo, option);
                them_[option] = true;
            } else {
                Put(reply, kDont, option);
            }
            break;
        case kWont:
            if (them_[option]) {
                them_[option] = false;
                Put(reply, kDont, option);
                if (o != nullptr) refused->push_back(option);
            }
            break;
        default:
            break;
    }
}

// The text is a string literal, so the pointer stays valid and is not to be freed.
const char *OptionName(uint8_t code) {
    const Option *o = Find(code);
    return o != nullptr ? o->name : "option";
}

}  // namespace kkm::telnet
