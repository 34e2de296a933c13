// Code page conversions over the generated tables; no iconv at run time.
#include <algorithm>
#include <cstring>

#include "codepage_tables.h"
#include "kkmplatform.h"

namespace {

using namespace kkm::codepage;

void MapBytes(const unsigned char (&table)[256], const char *src, char *dst, uint32_t n) {
    if (src == nullptr || dst == nullptr) return;
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = static_cast<char>(table[static_cast<unsigned char>(src[i])]);
}

// Encodes one code point below 0x10000 (all that Windows-1251 reaches); returns its length.
size_t EncodeUtf8(uint32_t u, unsigned char *out) {
    if (u < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
}

char UnicodeToAnsiByte(uint32_t u) {
    if (u < 0x80) return static_cast<char>(u);
    const UnicodeToAnsi *end = kUnicodeToAnsi + kUnicodeToAnsiCount;
    const UnicodeToAnsi *it = std::lower_bound(
        kUnicodeToAnsi, end, u, [](const UnicodeToAnsi &e, uint32_t v) { return e.unicode < v; });
    if (it != end && it->unicode == u) return static_cast<char>(it->ansi);
    return '?';
}

// Decodes one UTF-8 sequence at s (n > 0 bytes available, s[0] != 0). Returns the number of bytes
// consumed; *u is the code point, or -1 for a malformed sequence. A malformed sequence consumes
// its lead byte and the continuation bytes that were valid so far, so each bad run gives one '?'.
size_t DecodeUtf8(const unsigned char *s, size_t n, int32_t *u) {
    unsigned char b = s[0];
    *u = -1;
    if (b < 0x80) {
        *u = b;
        return 1;
    }
    size_t len;
    uint32_t cp;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 1;  // a continuation byte, an overlong lead or a byte UTF-8 never uses
    }
    size_t i = 1;
    for (; i < len; ++i) {
        if (i >= n || (s[i] & 0xC0) != 0x80) return i;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return len;
    *u = static_cast<int32_t>(cp);
    return len;
}

}  // namespace

extern "C" {

KKM_API void AnsiToOemBuff(const char *src, char *dst, uint32_t n) {
    MapBytes(kAnsiToOem, src, dst, n);
}

KKM_API void OemToAnsiBuff(const char *src, char *dst, uint32_t n) {
    MapBytes(kOemToAnsi, src, dst, n);
}

KKM_API size_t kkm_ansi_to_utf8(const char *src, size_t srcLen, char *dst, size_t dstSize) {
    if (dst == nullptr || dstSize == 0) return 0;
    size_t out = 0;
    if (src != nullptr) {
        for (size_t i = 0; i < srcLen && src[i] != 0; ++i) {
            uint32_t u = kAnsiToUnicode[static_cast<unsigned char>(src[i])];
            if (u == 0) u = '?';
            unsigned char enc[4];
            size_t len = EncodeUtf8(u, enc);
            if (len > dstSize - 1 - out) break;  // room for the whole character and the 0
            std::memcpy(dst + out, enc, len);
            out += len;
        }
    }
    dst[out] = 0;
    return out;
}

KKM_API size_t kkm_utf8_to_ansi(const char *src, size_t srcLen, char *dst, size_t dstSize) {
    if (dst == nullptr || dstSize == 0) return 0;
    size_t out = 0;
    if (src != nullptr) {
        const auto *s = reinterpret_cast<const unsigned char *>(src);
        size_t i = 0;
        while (i < srcLen && s[i] != 0 && out < dstSize - 1) {
            int32_t u;
            // A 0 byte ends the text even inside a sequence.
            size_t avail = srcLen - i;
            const void *zero = std::memchr(s + i, 0, std::min<size_t>(avail, 4));
            if (zero != nullptr)
                avail = static_cast<size_t>(static_cast<const unsigned char *>(zero) - (s + i));
            i += DecodeUtf8(s + i, avail, &u);
            dst[out++] = u < 0 ? '?' : UnicodeToAnsiByte(static_cast<uint32_t>(u));
        }
    }
    dst[out] = 0;
    return out;
}

}  // extern "C"
