// The lines of the line trace. Every read of the bytes is bounded by the count given with them.
#include "trace_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kkm_protocol.h"

namespace kkmtrace {
namespace {

uint8_t SumOf(const uint8_t *bytes, size_t count) {
    return kkm::ByteSum(bytes, count);
}

// The remainders limit the digits of each field, so an hour of 123 prints as 23 and the text stays
// inside its buffer.
void AppendTime(std::string &out, const ClockTime &t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour % 100, t.minute % 100,
                  t.second % 100, t.millisecond % 1000);
    out += text;
}

void AppendPort(std::string &out, int port) {
    char text[24];
    // A port of 0 or below, such as the -1 the link holds while nothing is open, prints as COM?.
    if (port > 0) {
        std::snprintf(text, sizeof text, " COM%d", port);
    } else {
        std::snprintf(text, sizeof text, " COM?");
    }
    out += text;
}

void AppendName(std::string &out, uint8_t command) {
    const char *name = CommandName(command);
    char text[16];
    if (name == nullptr) {
        // The longest result, Unknown(255), takes 13 bytes with its terminator and fits the 16.
        std::snprintf(text, sizeof text, "Unknown(%u)", static_cast<unsigned>(command));
        name = text;
    }
    out += ' ';
    out += name;
}

// kept is how many bytes may be read here, count how many were on the line. With 600 on the line
// and 512 kept, the dump ends in " +88 bytes not kept".
void AppendHex(std::string &out, const uint8_t *bytes, size_t kept, uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < kept; ++i) {
        out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    if (count > kept) {
        out += " +" + std::to_string(count - kept) + " bytes not kept";
    }
}

}  // namespace

// The names are string literals, so a caller may hold the pointer. It must handle nullptr itself,
// as AppendName and DescribeDrop do with Unknown(n).
const char *CommandName(uint8_t command) {
    switch (command) {
        case kkm::kPoll:
            return "Poll";
        case kkm::kGoodsReply:
            return "GoodsReply";
        case kkm::kNameReply:
            return "NameReply";
        case kkm::kCodeReply:
            return "CodeReply";
        case kkm::kGoodsLoad:
            return "GoodsLoad";
        case kkm::kNameLoad:
            return "NameLoad";
        case kkm::kBaseRequest:
            return "BaseRequest";
        case kkm::kGoodsQuery:
            return "GoodsQuery";
        case kkm::kNameQuery:
            return "NameQuery";
        case kkm::kItemReport:
            return "ItemReport";
        case kkm::kShortReport:
            return "ShortReport";
        case kkm::kBarcodeQuery:
            return "BarcodeQuery";
        case kkm::kBaseItem:
            return "BaseItem";
        case kkm::kAck:
            return "Ack";
        default:
            return nullptr;
    }
}

// The order of the tests matters: the length byte must be proven to lie within the buffer before
// it sets how far the sum reads, and the command is looked at only once the sum is right. The
// first failing test gives the reason.
Drop ExplainRefusal(const uint8_t *bytes, size_t count, size_t available, const FrameRules &rules) {
    // Bytes that were read may be looked at in any case, even if the caller gave a smaller
    // available.
    available = std::max(available, count);
    if (bytes == nullptr || count == 0) {
        return {Reason::Incomplete, 0, 0};
    }
    const uint8_t length = bytes[0];
    if (length > rules.maxLength) {
        return {Reason::Overlong, length, static_cast<uint32_t>(rules.maxLength)};
    }
    if (rules.countMustMatch && length != count) {
        return {Reason::CountDiffers, length, static_cast<uint32_t>(count)};
    }
    // Keeps the sum below inside the buffer: a length byte of 58 with 20 bytes available stops
    // here.
    if (length > available) {
        return {Reason::CountDiffers, length, static_cast<uint32_t>(count)};
    }
    // Sums as many bytes as the length byte says, not as many as were read. A good frame sums to 0
    // in 8 bits: 08 A5 00 00 30 39 00 EA adds up to 200 hex, whose low byte is 00.
    const uint8_t sum = SumOf(bytes, length);
    if (sum != 0) {
        // A short read is the likelier cause than a bad byte.
        if (length > count) {
            return {Reason::CountDiffers, length, static_cast<uint32_t>(count)};
        }
        return {Reason::BadSum, sum, 0};
    }
    // A frame of length 1 has no command byte, so command 0 is looked up for it.
    const uint8_t command = length >= 2 ? bytes[1] : 0;
    const uint8_t expected = rules.lengthOf(command);
    if (expected != length) {
        return {Reason::WrongLength, length, expected};
    }
    return {};
}

// The first two bytes decide whether this is a BaseItem at all, so 30 bytes with the right start
// are Incomplete, while a single byte is NotBaseItem whatever its value.
Drop ExplainStreamItem(const uint8_t *bytes, size_t available, uint32_t machine) {
    constexpr size_t kItem = kkm::kBaseItemLength;
    if (bytes == nullptr || available < 2 || bytes[0] != kItem || bytes[1] != kkm::kBaseItem) {
        return {Reason::NotBaseItem, 0, 0};
    }
    if (available < kItem) {
        return {Reason::Incomplete, 0, 0};
    }
    const uint8_t sum = SumOf(bytes, kItem);
    if (sum != 0) {
        return {Reason::BadSum, sum, 0};
    }
    // Compared only after the sum has passed, so a damaged frame is told as BadSum and not as
    // another register's.
    const uint32_t from = kkm::FrameMachine(bytes);
    if (from != machine) {
        return {Reason::OtherMachine, from, machine};
    }
    return {};
}

// What a and b mean depends on the reason, so each case must print them as the matching Explain
// function filled them. count must not exceed the bytes that can be read at bytes.
std::string DescribeDrop(const Drop &drop, const uint8_t *bytes, size_t count) {
    char text[128];
    switch (drop.reason) {
        case Reason::None:
            return "dropped";
        case Reason::Overlong:
            std::snprintf(text, sizeof text, "length byte %u is above %u", drop.a, drop.b);
            return text;
        case Reason::CountDiffers:
            std::snprintf(text, sizeof text, "length byte %u, %u bytes read", drop.a, drop.b);
            return text;
        case Reason::BadSum:
            std::snprintf(text, sizeof text, "checksum: the bytes sum to %02X, not 00",
                          drop.a & 0xFFu);
            return text;
        case Reason::WrongLength: {
            // Drop does not carry the command, so it is read again from the frame, with 0 standing
            // in when byte 1 is not there.
            const uint8_t command = count >= 2 && bytes != nullptr ? bytes[1] : 0;
            const char *name = CommandName(command);
            // Declared outside the if because name may still point to it in the snprintf below.
            char unknown[16];
            if (name == nullptr) {
                std::snprintf(unknown, sizeof unknown, "Unknown(%u)",
                              static_cast<unsigned>(command));
                name = unknown;
            }
            std::snprintf(text, sizeof text, "length byte %u does not fit %s (%u bytes)", drop.a,
                          name, drop.b);
            return text;
        }
        case Reason::NotBaseItem:
            return "not a BaseItem where the base stream goes on";
        case Reason::OtherMachine:
            std::snprintf(text, sizeof text, "BaseItem from register %u, %u was asked", drop.a,
                          drop.b);
            return text;
        case Reason::Incomplete:
            return "incomplete frame: nothing more arrived";
        case Reason::Unframed:
            return "neither a BaseItem nor an Ack in the base stream";
        case Reason::BeforeStream:
            return "ahead of the base stream";
        case Reason::BehindFrame:
            return "behind a frame in the same read";
    }
    // Reached only by a value outside the enum, since each Reason returns from the switch.
    return "dropped";
}

std::string FormatEntry(const Entry &entry, const ClockTime &time) {
    // count can be larger than the array, so everything below reads by kept.
    const size_t kept = std::min<size_t>(entry.count, kEntryBytes);
    std::string out;
    // Each dumped byte takes three characters, a space and two digits. This is only a first size:
    // the string still grows for a long description.
    out.reserve(48 + 3 * kept);
    AppendTime(out, time);
    AppendPort(out, entry.port);
    switch (entry.event) {
        case Event::Written:
            out += " >";
            // Byte 1 holds the command. An entry of fewer than two bytes is named by code 0.
            AppendName(out, kept >= 2 ? entry.bytes[1] : 0);
            AppendHex(out, entry.bytes, kept, entry.count);
            break;
        case Event::Read:
            out += " <";
            AppendName(out, kept >= 2 ? entry.bytes[1] : 0);
            AppendHex(out, entry.bytes, kept, entry.count);
            break;
        case Event::Dropped:
            out += " < dropped";
            AppendHex(out, entry.bytes, kept, entry.count);
            out += " -- ";
            out += DescribeDrop(entry.drop, entry.bytes, kept);
            break;
        case Event::Note:
            // Text from the port; a line end or other control byte in it cannot break the line.
            out += " ! ";
            for (size_t i = 0; i < kept; ++i) {
                const auto c = static_cast<char>(entry.bytes[i]);
                // Bytes from 0x80 up pass unchanged, so text that is not ASCII survives. The test
                // uses the unsigned byte, because such a value could be negative as a char and
                // fall below 0x20.
                out += entry.bytes[i] < 0x20 || entry.bytes[i] == 0x7F ? '?' : c;
            }
            break;
    }
    return out;
}

std::string FormatLost(uint64_t count, int port, const ClockTime &time) {
    std::string out;
    AppendTime(out, time);
    AppendPort(out, port);
    out += " ! " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " lost: the trace file could not keep up";
    return out;
}

// Without a module name the line begins with "# kkm trace, ". The date text ends in a space, so
// the time can follow it directly.
std::string FormatHeader(const char *module, const ClockTime &t) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d ", t.year % 10000, t.month % 100, t.day % 100);
    std::string out = "# ";
    out += module != nullptr ? module : "kkm";
    out += " trace, ";
    out += date;
    AppendTime(out, t);
    return out;
}

ClockTime ToClockTime(int64_t millis) {
    // localtime's result is shared: one caller at a time in this library.
    static std::mutex mutex;
    int64_t seconds = millis / 1000;
    int64_t rest = millis % 1000;
    // Division truncates toward zero, so a time before the epoch leaves a negative rest: -1 gives
    // 0 seconds and -1, corrected to second -1 and 999 milliseconds.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    ClockTime t;
    t.millisecond = static_cast<int>(rest);
    std::lock_guard<std::mutex> lock(mutex);
    // The fields are copied while the lock is held, as a later call may overwrite the shared
    // result. If localtime gives null, the date stays at the defaults of ClockTime, with only the
    // milliseconds set.
    if (const std::tm *tm = std::localtime(&when)) {
        t.year = tm->tm_year + 1900;
        t.month = tm->tm_mon + 1;
        t.day = tm->tm_mday;
        t.hour = tm->tm_hour;
        t.minute = tm->tm_min;
        t.second = tm->tm_sec;
    }
    return t;
}

}  // namespace kkmtrace
