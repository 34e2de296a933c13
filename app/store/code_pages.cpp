/*
 * Maps bytes of a single-byte Cyrillic page to UTF-8: CodePageToUtf8 walks the bytes,
 * CodePageCharacter picks the table, and AppendUtf8 encodes what it gives. No failure is reported;
 * a byte without a character goes on as U+FFFD. The one table made at run time, that of
 * Windows-1251, is built on first use and then kept.
 */
#include "store/code_pages.h"

#include "codepage_tables.h"
#include "store/ansi_text.h"

namespace {

// Windows-1251 as the platform converts it, which gives '?' for the byte that names no
// character: that byte is U+FFFD here, so that the field rules refuse it instead of a '?'
// standing in for it unseen.
const char16_t *Windows1251Table() {
    static const struct Table {
        char16_t unicode[256];
        Table() {
            for (int b = 0; b < 256; ++b) {
                const char byte = static_cast<char>(b);
                const QString c = AnsiToQString(&byte, 1);
                // Zero is set by hand, whatever the conversion makes of it, and a real '?' is told
                // from a substitute by its byte.
                unicode[b] = b == 0 ? u'\0'
                             : c.size() == 1 && (c[0] != u'?' || b == '?')
                                 ? static_cast<char16_t>(c[0].unicode())
                                 : u'\uFFFD';
            }
        }
    } table;
    return table.unicode;
}

}  // namespace

char16_t CodePageCharacter(CodePage page, unsigned char byte) {
    switch (page) {
        case CodePage::Windows1251:
            return Windows1251Table()[byte];
        case CodePage::Koi8R:
            return static_cast<char16_t>(kkm::codepage::kKoi8RToUnicode[byte]);
        case CodePage::Cp866:
            return static_cast<char16_t>(kkm::codepage::kCp866ToUnicode[byte]);
    }
    return u'\uFFFD';
}

void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+0416 gives 0xD0 0x96: the upper bits 0x10, then the lower six, 0x16.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string CodePageToUtf8(std::string_view bytes, CodePage page) {
    std::string utf8;
    utf8.reserve(bytes.size() + bytes.size() / 2);
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would not
    // survive as an index by its own value.
    for (const char b : bytes)
        AppendUtf8(utf8, CodePageCharacter(page, static_cast<unsigned char>(b)));
    return utf8;
}
