/*
 * Checks the conversions between Windows-1251, code page 866 and UTF-8, both with fixed byte
 * strings and against iconv. The tests go through four small wrappers that supply the output
 * buffer and return the result as a string, so that a round trip is a plain comparison. The two
 * byte-to-byte conversions work on a given length, while the two UTF-8 ones also stop at a zero
 * byte, terminate their output and must stay within the size given. The wrappers for the latter
 * check these bounds on each call, so tests about content cover them too.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "kkmplatform.h"

namespace {

// Takes unsigned values because a braced list of char would reject constants such as 0xD5 as
// narrowing where char is signed.
std::string Bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s.push_back(static_cast<char>(b));
    return s;
}

// One byte gives one byte, so the output has the size of the input. The length is passed
// explicitly and a zero byte is converted like any other.
std::string Ansi(const std::string &s) {
    std::string out(s.size(), '\0');
    AnsiToOemBuff(s.data(), out.data(), static_cast<uint32_t>(s.size()));
    return out;
}

std::string Oem(const std::string &s) {
    std::string out(s.size(), '\0');
    OemToAnsiBuff(s.data(), out.data(), static_cast<uint32_t>(s.size()));
    return out;
}

// The buffer has one byte more than the function is told of, filled with 'X'; if that byte
// changes, the function wrote too far. The returned count leaves out the terminator.
std::string ToUtf8(const std::string &ansi, size_t dstSize = 256) {
    std::vector<char> buf(dstSize + 1, 'X');
    size_t n = kkm_ansi_to_utf8(ansi.data(), ansi.size(), buf.data(), dstSize);
    EXPECT_EQ(buf[dstSize], 'X') << "wrote past dstSize";
    // With size 0 there is no room even for the terminator, and buf[0] is the guard byte itself,
    // so the checks below would not hold.
    if (dstSize == 0) return {};
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(std::strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

// Uses the same guard byte as ToUtf8, for the opposite direction.
std::string ToAnsi(const std::string &utf8, size_t dstSize = 256) {
    std::vector<char> buf(dstSize + 1, 'X');
    size_t n = kkm_utf8_to_ansi(utf8.data(), utf8.size(), buf.data(), dstSize);
    EXPECT_EQ(buf[dstSize], 'X') << "wrote past dstSize";
    if (dstSize == 0) return {};
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf.data(), n);
}

TEST(CodePage, BreadInAllThreeEncodings) {
    const std::string cp1251 = Bytes({0xD5, 0xEB, 0xE5, 0xE1});
    const std::string cp866 = Bytes({0x95, 0xAB, 0xA5, 0xA1});
    EXPECT_EQ(Ansi(cp1251), cp866);
    EXPECT_EQ(Oem(cp866), cp1251);
    EXPECT_EQ(ToUtf8(cp1251), "Хлеб");
    EXPECT_EQ(ToAnsi("Хлеб"), cp1251);
}

TEST(CodePage, LowHalfMapsToItself) {
    std::string all;
    // Starts at 0, which also shows that these two conversions do not stop at a zero byte.
    for (unsigned b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Ansi(all), all);
    EXPECT_EQ(Oem(all), all);
}

TEST(CodePage, EveryCyrillicLetterRoundTrips) {
    // А..я are 0xC0-0xFF in Windows-1251, plus Ё (0xA8) and ё (0xB8).
    std::string letters = Bytes({0xA8, 0xB8});
    for (unsigned b = 0xC0; b <= 0xFF; ++b) letters.push_back(static_cast<char>(b));
    const std::string oem = Ansi(letters);
    // The input holds no question mark, so one in the output would be a letter without a
    // counterpart.
    EXPECT_EQ(oem.find('?'), std::string::npos);
    EXPECT_EQ(Oem(oem), letters);
    EXPECT_EQ(oem.substr(0, 2), Bytes({0xF0, 0xF1}));  // Ё ё

    // 66 letters of two bytes each make 132 bytes, which fits the default size of 256. Ё and ё
    // fill the first four, so А starts at offset 4.
    const std::string utf8 = ToUtf8(letters);
    EXPECT_EQ(utf8.substr(0, 4), "Ёё");
    EXPECT_EQ(utf8.substr(4, 2), "А");
    EXPECT_EQ(utf8.substr(utf8.size() - 2), "я");
    EXPECT_EQ(ToAnsi(utf8), letters);
}

TEST(CodePage, CharactersWithoutCounterpartBecomeQuestionMarks) {
    // Box drawing of code page 866, the euro sign and the unassigned 0x98 of Windows-1251.
    EXPECT_EQ(Oem(Bytes({0xB3, 0xC4, 0xDB})), "???");
    EXPECT_EQ(Ansi(Bytes({0x88, 0x98})), "??");
    EXPECT_EQ(ToUtf8(Bytes({'a', 0x98, 'b'})), "a?b");
    EXPECT_EQ(ToAnsi("a€b"), Bytes({'a', 0x88, 'b'}));  // the euro sign is in Windows-1251
    // One question mark stands for a whole character, not for each of its bytes: the first takes
    // three bytes in UTF-8 and the second four.
    EXPECT_EQ(ToAnsi("a中b😀c"), "a?b?c");
}

TEST(CodePage, ConversionInPlace) {
    std::string s = Bytes({'1', 0xD5, 0xEB, 0xE5, 0xE1});
    // Source and destination are the same buffer, so no byte may be overwritten before it has been
    // read.
    AnsiToOemBuff(s.data(), s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(s, Bytes({'1', 0x95, 0xAB, 0xA5, 0xA1}));
    OemToAnsiBuff(s.data(), s.data(), static_cast<uint32_t>(s.size()));
    EXPECT_EQ(s, Bytes({'1', 0xD5, 0xEB, 0xE5, 0xE1}));
}

// The tables are generated once; this checks that the committed ones still agree with iconv.
std::string Iconv(const char *to, const char *from, unsigned byte) {
    iconv_t cd = iconv_open(to, from);
    // A marker of its own keeps a missing converter apart from "?", which stands for a byte that
    // cannot be converted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "no-iconv";
    char in = static_cast<char>(byte);
    char out[8];
    char *inp = &in;
    char *outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "?";
    // outLeft is the room still free: 0xD5 to UTF-8 leaves 6 of 8, so two bytes are returned.
    return std::string(out, sizeof out - outLeft);
}

TEST(CodePage, TablesAgreeWithIconv) {
    if (Iconv("CP866", "CP1251", 'A') == "no-iconv") GTEST_SKIP() << "iconv lacks CP1251/CP866";
    // Byte 0 is left out because ToUtf8 stops there and gives an empty string, where iconv would
    // give one zero byte.
    for (unsigned b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Ansi(one), Iconv("CP866", "CP1251", b)) << "byte " << b;
        EXPECT_EQ(Oem(one), Iconv("CP1251", "CP866", b)) << "byte " << b;
        EXPECT_EQ(ToUtf8(one), Iconv("UTF-8", "CP1251", b)) << "byte " << b;
    }
}

// One byte of dstSize goes to the terminator and each letter needs two. Size 4 leaves three bytes:
// Х fits, and the odd byte stays unused rather than taking half of л.
TEST(CodePage, Utf8OutputNeverEndsInAPartialCharacter) {
    const std::string bread = Bytes({0xD5, 0xEB, 0xE5, 0xE1});  // 8 bytes of UTF-8
    struct Case {
        size_t dstSize;
        const char *expected;
    } cases[] = {{0, ""}, {1, ""}, {2, ""}, {3, "Х"}, {4, "Х"}, {5, "Хл"}, {8, "Хле"}, {9, "Хлеб"}};
    for (const Case &c : cases)
        EXPECT_EQ(ToUtf8(bread, c.dstSize), c.expected) << "dstSize " << c.dstSize;

    // Three-byte characters (the euro sign, 0x88) need three bytes of room besides the 0.
    EXPECT_EQ(ToUtf8(Bytes({'a', 0x88}), 4), "a");
    EXPECT_EQ(ToUtf8(Bytes({'a', 0x88}), 5), "a€");
}

TEST(CodePage, ConversionStopsAtZeroAndAtLength) {
    // The length 5 is given so that the string keeps its inner zero; built from the literal alone
    // it would end at "ab".
    EXPECT_EQ(ToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(ToAnsi(std::string("ab\0cd", 5)), "ab");
    char out[8];
    EXPECT_EQ(kkm_ansi_to_utf8("abcdef", 3, out, sizeof out), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(kkm_utf8_to_ansi("abcdef", 3, out, sizeof out), 3u);
    EXPECT_STREQ(out, "abc");
    // Here the destination is the limit: four bytes hold three characters and the terminator.
    EXPECT_EQ(ToAnsi("abcdef", 4), "abc");
}

// A sequence that starts with a possible lead byte collapses into one mark, while a byte that can
// never lead is a bad run by itself. So E0 80 AF gives one mark, but C0 AF gives two.
TEST(CodePage, MalformedUtf8BecomesOneQuestionMarkPerBadRun) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x80", "?"},                         // stray continuation byte
        {"a\xD0", "a?"},                       // cut at the end of the input
        {"\xD0x", "?x"},                       // lead byte without its continuation
        {"\xC0\xAF", "??"},                    // overlong '/': lead never valid, then stray byte
        {"\xE0\x80\xAF", "?"},                 // overlong three-byte form
        {"\xED\xA0\x80", "?"},                 // surrogate
        {"\xF4\x90\x80\x80", "?"},             // beyond U+10FFFF
        {"\xFF\xD0\x9F", Bytes({'?', 0xCF})},  // invalid byte, then П
        {std::string("\xD0\0\x9F", 3), "?"},   // the 0 ends the text inside a sequence
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToAnsi(c.in), c.out) << "input of " << c.in.size() << " bytes";
}

}  // namespace
