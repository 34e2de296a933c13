// The Cyrillic code pages as Unicode: every byte against the system's own conversion (glibc
// iconv), so that a table wrong in one entry, or a page read through the wrong table, shows.
#include "store/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace {

// The byte in `from` as iconv reads it; U+FFFD when iconv finds no character.
char32_t IconvCharacter(const char *from, unsigned char byte) {
    iconv_t cd = iconv_open("UCS-4LE", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in = static_cast<char>(byte);
    unsigned char out[8] = {};
    char *inp = &in;
    char *outp = reinterpret_cast<char *>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || outLeft != 4) return 0xFFFD;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
}

TEST(CodePages, EveryByteIsTheCharacterIconvReads) {
    const struct {
        CodePage page;
        const char *iconvName;
    } pages[] = {
        {CodePage::Windows1251, "CP1251"},
        {CodePage::Koi8R, "KOI8-R"},
        {CodePage::Cp866, "CP866"},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.iconvName);
        ASSERT_NE(IconvCharacter(p.iconvName, 'A'), 0u) << "iconv lacks " << p.iconvName;
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            EXPECT_EQ(static_cast<char32_t>(CodePageCharacter(p.page, byte)),
                      IconvCharacter(p.iconvName, byte))
                << "byte 0x" << std::hex << b;
        }
    }
}

TEST(CodePages, TextKeepsItsAsciiAndItsZeroBytesWhereTheyWere) {
    // "Хлеб;0\0х\n" in each page, and 0x98, which names no character in Windows-1251.
    EXPECT_EQ(CodePageToUtf8(std::string("\xD5\xEB\xE5\xE1;0\0\xF5\n", 9), CodePage::Windows1251),
              std::string("Хлеб;0\0х\n", 14));
    EXPECT_EQ(CodePageToUtf8(std::string("\xE8\xCC\xC5\xC2;0\0\xC8\n", 9), CodePage::Koi8R),
              std::string("Хлеб;0\0х\n", 14));
    EXPECT_EQ(CodePageToUtf8(std::string("\x95\xAB\xA5\xA1;0\0\xE5\n", 9), CodePage::Cp866),
              std::string("Хлеб;0\0х\n", 14));
    EXPECT_EQ(CodePageToUtf8("a\x98", CodePage::Windows1251), "a\xEF\xBF\xBD");
    // Box drawing, which code page 866 has and Windows-1251 lacks, stays what it is.
    EXPECT_EQ(CodePageToUtf8("\xC9\xCD\xBB", CodePage::Cp866), "╔═╗");
}

}  // namespace
