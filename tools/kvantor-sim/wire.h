// Byte work of the substitute register, kept apart from the link's codec on purpose: the register
// is the reference peer the drivers are tested against, so it must not share their mistakes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvsim::wire {

// The commands of the line, by the register's own account of them.
enum Command : uint8_t {
    kPoll = 1,
    kGoodsReply = 2,
    kNameReply = 3,
    kCodeReply = 4,
    kGoodsLoad = 5,
    kNameLoad = 6,
    kBaseRequest = 7,
    kGoodsQuery = 100,
    kNameQuery = 101,
    kItemReport = 102,
    kShortReport = 103,
    kBarcodeQuery = 104,
    kBaseItem = 105,
    kAck = 165,
};

inline uint16_t Load16BE(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Load32BE(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline void Store16BE(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void Store32BE(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint16_t Load16LE(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Load32LE(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store16LE(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32LE(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The fixed length of each command; 8 for codes not in the table.
inline uint8_t FrameLength(uint8_t command) {
    switch (command) {
        case kGoodsReply:
        case kNameReply:
            return 32;
        case kCodeReply:
            return 12;
        case kGoodsLoad:
        case kNameLoad:
            return 34;
        case kGoodsQuery:
        case kNameQuery:
            return 12;
        case kItemReport:
            return 24;
        case kShortReport:
            return 11;
        case kBarcodeQuery:
            return 21;
        case kBaseItem:
            return 58;
        default:
            return 8;
    }
}

inline uint8_t Sum(const uint8_t *p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<uint8_t>(s);
}

// Header and checksum of a frame of FrameLength(command) bytes whose payload is at offset 7.
inline size_t Seal(uint8_t *frame, uint8_t command, uint32_t machine) {
    const uint8_t length = FrameLength(command);
    frame[0] = length;
    frame[1] = command;
    Store32BE(frame + 2, machine);
    frame[6] = 0;
    frame[length - 1] = static_cast<uint8_t>(0x100 - Sum(frame, length - 1u));
    return length;
}

// The 24 name bytes between Windows-1251 and code page 866; 0xFF in byte 0 passes unchanged.
void NameToOem(uint8_t *name);
void NameToAnsi(uint8_t *name);

}  // namespace kvsim::wire
