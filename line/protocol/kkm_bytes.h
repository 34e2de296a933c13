// Byte order of numbers in byte buffers: big-endian on the registers' line, little-endian in
// host blocks and in the goods file. Header only, so that code which needs no codec (the
// catalogue program's store, its tests) reads and writes fields through the same helpers.
#pragma once

#include <cstdint>

namespace kkm {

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
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t Load32LE(const uint8_t *p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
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

// Reverses a field in place: line order to host order and back.
inline void Swap16(uint8_t *p) {
    const uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

inline void Swap32(uint8_t *p) {
    uint8_t t = p[0];
    p[0] = p[3];
    p[3] = t;
    t = p[1];
    p[1] = p[2];
    p[2] = t;
}

}  // namespace kkm
