// How the encoding of a CSV file is told.
//
// A file that is valid UTF-8 is UTF-8. Any other file is read four ways: as UTF-8 (a byte that
// is no UTF-8 character then reads as one bad character), as Windows-1251, as KOI8-R and as code
// page 866. Each reading is scored by how likely its characters beyond ASCII are in the text of
// a Russian shop: the sum of their natural logarithms of likelihood (ASCII is the same in every
// reading and counts for none of them).
//
//   a Russian letter      how often the letter comes in Russian text (о 11 %, е 8.5 %, ... ъ
//                         0.04 %), whatever its case; less likely standing alone (1 in 50),
//                         beside a Latin letter (1 in 100), or as a capital after a small
//                         letter (1 in 100); and after another letter, likelier where vowels and
//                         consonants take turns (a vowel follows a consonant two times in
//                         three, a vowel one time in ten)
//   another letter of     1 in 500 (Ukrainian, Belarusian, Serbian, Macedonian; the accented
//   Cyrillic or Latin     Latin letters a UTF-8 reading may give)
//   a sign of             1 in 100 (№ « » – — … and the rest Windows-1251 has)
//   Windows-1251
//   anything else         1 in 100 000 (box drawing, a byte that is no character)
//
// KOI8-R read as Windows-1251 turns small letters into capitals and the frequent letters into
// rare ones (о into П); code page 866 read so turns half the letters into signs and others;
// UTF-8 read so gives pairs such as "Р°", a frequent letter and a sign. Each scores far below
// the right reading. The file is taken as Windows-1251 only when that reading beats every other
// by at least 4 (e^4, about 55 to 1), when its characters are on average likelier than 1 in
// 3000 (e^-8; Latin-1 text read as Windows-1251 is not), and when no single line reads better
// another way by 10 or more (rows of UTF-8 among rows of Windows-1251). Otherwise the import
// says which reading it believes and asks for --encoding.
#include "goods-tool/csv_encoding.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "store/code_pages.h"

namespace {

constexpr double kClearly = 4.0;       // a reading's lead over the next one, for the file
constexpr double kLineClearly = 10.0;  // the same for one line against the file's reading
constexpr double kFloor = -8.0;        // the least average score of a reading taken

constexpr double kAlone = -3.91;              // ln 1/50
constexpr double kBesideLatin = -4.61;        // ln 1/100
constexpr double kCapitalAfterSmall = -4.61;  // ln 1/100
constexpr double kOtherLetter = -6.21;        // ln 1/500
constexpr double kSign = -4.61;               // ln 1/100
constexpr double kOdd = -11.51;               // ln 1/100000
// After a letter, how much likelier a vowel or a consonant is than it is on average (a vowel is
// 43 % of the letters): ln(0.10/0.43), ln(0.90/0.57), ln(0.65/0.43), ln(0.35/0.57).
constexpr double kVowelAfterVowel = -1.46;
constexpr double kConsonantAfterVowel = 0.46;
constexpr double kVowelAfterConsonant = 0.41;
constexpr double kConsonantAfterConsonant = -0.49;

// How often each letter comes in Russian text, in hundredths of a per cent: а to я, then ё
// (which many write as е, and a shop's names keep more often than books).
constexpr int kLetterFrequency[33] = {
    800, 159, 453, 169, 298, 848, 94,  164, 737, 121, 349, 434, 320, 670, 1098, 280, 475,
    547, 632, 262, 27,  97,  49,  145, 72,  36,  4,   190, 174, 33,  64,  200,  15,
};

// Small Russian letters are U+0430 to U+044F and U+0451 (ё); the capitals lie 0x20 below, Ё 0x50.
int RussianIndex(char32_t c) {
    if (c >= 0x410 && c <= 0x42F) return static_cast<int>(c - 0x410);
    if (c >= 0x430 && c <= 0x44F) return static_cast<int>(c - 0x430);
    if (c == 0x401 || c == 0x451) return 32;
    return -1;
}
bool Russian(char32_t c) {
    return RussianIndex(c) >= 0;
}
bool Small(char32_t c) {
    return (c >= 0x430 && c <= 0x44F) || c == 0x451;
}
// а е и о у ы э ю я ё
bool Vowel(char32_t c) {
    const int i = RussianIndex(c);
    return i == 0 || i == 5 || i == 8 || i == 14 || i == 19 || i == 27 || i >= 29;
}
bool AsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool OtherLetter(char32_t c) {
    return (c >= 0x400 && c <= 0x4FF) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
bool Windows1251Sign(char32_t c) {
    static const std::array<bool, 0x10000> signs = [] {
        std::array<bool, 0x10000> s{};
        for (int b = 0x80; b < 0x100; ++b) {
            const char16_t u =
                CodePageCharacter(CodePage::Windows1251, static_cast<unsigned char>(b));
            if (u != u'\uFFFD' && !Russian(u) && !OtherLetter(u)) s[u] = true;
        }
        return s;
    }();
    return c < signs.size() && signs[c];
}

double LetterScore(int index) {
    static const std::array<double, 33> logs = [] {
        std::array<double, 33> l{};
        int total = 0;
        for (const int f : kLetterFrequency) total += f;
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = std::log(static_cast<double>(kLetterFrequency[i]) / total);
        return l;
    }();
    return logs[static_cast<size_t>(index)];
}

// The score of one character beyond ASCII, between its neighbours (a blank at a line's ends).
double CharacterScore(char32_t before, char32_t c, char32_t after) {
    const int index = RussianIndex(c);
    if (index < 0) {
        if (OtherLetter(c)) return kOtherLetter;
        return Windows1251Sign(c) ? kSign : kOdd;
    }
    double score = LetterScore(index);
    if (!Russian(before) && !Russian(after)) score += kAlone;
    if (AsciiLetter(before) || AsciiLetter(after)) score += kBesideLatin;
    if (Russian(before)) {
        if (Small(before) && !Small(c)) score += kCapitalAfterSmall;
        if (Vowel(before))
            score += Vowel(c) ? kVowelAfterVowel : kConsonantAfterVowel;
        else
            score += Vowel(c) ? kVowelAfterConsonant : kConsonantAfterConsonant;
    }
    return score;
}

CodePage PageOf(CsvEncoding e) {
    switch (e) {
        case CsvEncoding::Koi8R:
            return CodePage::Koi8R;
        case CsvEncoding::Cp866:
            return CodePage::Cp866;
        default:
            return CodePage::Windows1251;
    }
}

// The UTF-8 character at the front of `s` (not empty): its length, and in *c the character, or
// U+FFFD with *bad set for a byte that begins no whole, shortest, valid sequence (then of
// length 1, so that each such byte counts once).
size_t DecodeUtf8(std::string_view s, char32_t *c, bool *bad) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    *bad = false;
    if (b0 < 0x80) {
        *c = b0;
        return 1;
    }
    size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, least = 0x10000;
    }
    bool whole = length > 0 && s.size() >= length;
    for (size_t i = 1; whole && i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        whole = (b & 0xC0) == 0x80;
        value = (value << 6) | (b & 0x3F);
    }
    if (!whole || value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        *c = 0xFFFD;
        *bad = true;
        return 1;
    }
    *c = value;
    return length;
}

// The character at the front of `s` (not empty) read in the encoding, and its length.
size_t Decode(std::string_view s, CsvEncoding e, char32_t *c, bool *bad) {
    if (e == CsvEncoding::Utf8) return DecodeUtf8(s, c, bad);
    *bad = false;
    *c = CodePageCharacter(PageOf(e), static_cast<unsigned char>(s[0]));
    return 1;
}

struct LineReading {
    double score = 0;
    size_t characters = 0;  // beyond ASCII
    size_t bad = 0;         // bytes that are no character
};

LineReading ReadLine(std::string_view line, CsvEncoding e) {
    LineReading r;
    char32_t before = ' ';
    char32_t c = ' ';
    bool bad = false;
    size_t at = 0;
    size_t length = line.empty() ? 0 : Decode(line, e, &c, &bad);
    while (at < line.size()) {
        const size_t next = at + length;
        char32_t after = ' ';
        bool afterBad = false;
        const size_t afterLength =
            next < line.size() ? Decode(line.substr(next), e, &after, &afterBad) : 0;
        if (c >= 0x80) {
            r.score += CharacterScore(before, c, after);
            ++r.characters;
            r.bad += bad;
        }
        before = c;
        c = after;
        bad = afterBad;
        at = next;
        length = afterLength;
    }
    return r;
}

bool HasHighByte(std::string_view line) {
    return std::any_of(line.begin(), line.end(),
                       [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool ValidUtf8(std::string_view s) {
    return QByteArrayView(s.data(), static_cast<qsizetype>(s.size())).isValidUtf8();
}

// Calls visit(line, number) for each line of the bytes, without its '\n'.
template <typename Visit>
void EachLine(std::string_view bytes, Visit visit) {
    int number = 1;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        visit(bytes.substr(0, end), number++);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
}

// The first line holding a byte that is no UTF-8 character, and how many such bytes there are.
CsvEncodingGuess NotUtf8(std::string_view bytes) {
    CsvEncodingGuess guess;
    guess.verdict = CsvEncodingGuess::Verdict::NotUtf8;
    EachLine(bytes, [&](std::string_view line, int number) {
        if (!HasHighByte(line)) return;
        const size_t bad = ReadLine(line, CsvEncoding::Utf8).bad;
        if (bad > 0 && guess.line == 0) guess.line = number;
        guess.badBytes += bad;
    });
    return guess;
}

}  // namespace

const char *CsvEncodingName(CsvEncoding e) {
    switch (e) {
        case CsvEncoding::Utf8:
            return "UTF-8";
        case CsvEncoding::Windows1251:
            return "Windows-1251";
        case CsvEncoding::Koi8R:
            return "KOI8-R";
        case CsvEncoding::Cp866:
            return "CP866";
    }
    return "";
}

const char *CsvEncodingOption(CsvEncoding e) {
    switch (e) {
        case CsvEncoding::Utf8:
            return "utf-8";
        case CsvEncoding::Windows1251:
            return "cp1251";
        case CsvEncoding::Koi8R:
            return "koi8-r";
        case CsvEncoding::Cp866:
            return "cp866";
    }
    return "";
}

std::optional<CsvEncoding> CsvEncodingNamed(std::string_view name) {
    const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower();
    if (n == "utf-8" || n == "utf8") return CsvEncoding::Utf8;
    if (n == "cp1251" || n == "windows-1251") return CsvEncoding::Windows1251;
    if (n == "koi8-r" || n == "koi8r") return CsvEncoding::Koi8R;
    if (n == "cp866" || n == "ibm866") return CsvEncoding::Cp866;
    return std::nullopt;
}

CsvEncodingGuess GuessCsvEncoding(std::string_view bytes) {
    CsvEncodingGuess guess;
    const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                             (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (utf16 || ValidUtf8(bytes)) return guess;
    // A byte-order mark says UTF-8 as plainly as the bytes could.
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) return NotUtf8(bytes);

    struct Total {
        double score = 0;
        size_t characters = 0;
        int firstClearLine = 0;  // the first line that reads clearly best this way
    };
    Total totals[kCsvEncodings];
    int firstLine = 0;  // the first line beyond ASCII
    EachLine(bytes, [&](std::string_view line, int number) {
        if (!HasHighByte(line)) return;
        if (firstLine == 0) firstLine = number;
        LineReading readings[kCsvEncodings];
        for (int e = 0; e < kCsvEncodings; ++e) {
            readings[e] = ReadLine(line, static_cast<CsvEncoding>(e));
            totals[e].score += readings[e].score;
            totals[e].characters += readings[e].characters;
        }
        for (int e = 0; e < kCsvEncodings; ++e) {
            bool clear = totals[e].firstClearLine == 0;
            for (int o = 0; clear && o < kCsvEncodings; ++o)
                clear = o == e || readings[e].score - readings[o].score >= kLineClearly;
            if (clear) totals[e].firstClearLine = number;
        }
    });

    int order[kCsvEncodings] = {0, 1, 2, 3};
    std::stable_sort(std::begin(order), std::end(order),
                     [&](int a, int b) { return totals[a].score > totals[b].score; });
    const Total &best = totals[order[0]];
    guess.encoding = static_cast<CsvEncoding>(order[0]);
    guess.other = static_cast<CsvEncoding>(order[1]);
    guess.line = firstLine;
    const double average = best.score / static_cast<double>(std::max<size_t>(best.characters, 1));
    if (best.score - totals[order[1]].score < kClearly || average < kFloor) {
        guess.verdict = CsvEncodingGuess::Verdict::CannotTell;
        return guess;
    }
    if (guess.encoding == CsvEncoding::Utf8) return NotUtf8(bytes);
    if (guess.encoding != CsvEncoding::Windows1251) {
        guess.verdict = CsvEncodingGuess::Verdict::LooksLike;
        if (best.firstClearLine > 0) guess.line = best.firstClearLine;
        return guess;
    }
    // Windows-1251: unless a line reads clearly better another way.
    guess.line = 0;
    for (int e = 0; e < kCsvEncodings; ++e) {
        const int line = totals[e].firstClearLine;
        if (e == order[0] || line == 0 || (guess.line != 0 && line >= guess.line)) continue;
        guess.verdict = CsvEncodingGuess::Verdict::LineDiffers;
        guess.other = static_cast<CsvEncoding>(e);
        guess.line = line;
    }
    return guess;
}

std::string CsvTextToUtf8(std::string_view bytes, CsvEncoding encoding) {
    if (encoding == CsvEncoding::Utf8) return std::string(bytes);
    return CodePageToUtf8(bytes, PageOf(encoding));
}

std::string CsvLineText(std::string_view bytes, int line, CsvEncoding encoding, size_t characters) {
    std::string_view text;
    for (int number = 1; number < line && !bytes.empty(); ++number) {
        const size_t end = bytes.find('\n');
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    }
    if (line >= 1) text = bytes.substr(0, bytes.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string out;
    size_t count = 0;
    while (!text.empty()) {
        if (count == characters) {
            out += "…";
            break;
        }
        char32_t c = 0;
        bool bad = false;
        text.remove_prefix(Decode(text, encoding, &c, &bad));
        AppendUtf8(out, bad || c < 0x20 || c == 0x7F || c == 0xFFFD ? U'?' : c);
        ++count;
    }
    return out;
}
