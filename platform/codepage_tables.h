// The code page tables, generated once from glibc iconv by tools/gen_codepages.cpp.
// kkmplatform's conversions and the program's store both read them (kkmplatform_codepages).
#ifndef KKM_CODEPAGE_TABLES_H
#define KKM_CODEPAGE_TABLES_H

#include <cstddef>
#include <cstdint>

namespace kkm::codepage {

// Windows-1251 to code page 866 and back; '?' where a character has no counterpart.
extern const unsigned char kAnsiToOem[256];
extern const unsigned char kOemToAnsi[256];

// Windows-1251 to Unicode; 0 for the one byte (0x98) that names no character.
extern const uint16_t kAnsiToUnicode[256];

// The upper half of Windows-1251 by Unicode value, sorted for a binary search.
struct UnicodeToAnsi {
    uint16_t unicode;
    unsigned char ansi;
};
extern const UnicodeToAnsi kUnicodeToAnsi[];
extern const size_t kUnicodeToAnsiCount;

// KOI8-R and code page 866 to Unicode, for the program's price lists (every byte of both names a
// character; one that did not would be U+FFFD).
extern const uint16_t kKoi8RToUnicode[256];
extern const uint16_t kCp866ToUnicode[256];

}  // namespace kkm::codepage

#endif
