/*
 * Converts between Windows-1251 bytes and Unicode through the platform's calls, with UTF-8 as the
 * form in between. Two functions convert a whole buffer per call; AnsiToUtf8 looks bytes up in a
 * table, and IsWindows1251Text tries each character alone.
 */
#include "store/ansi_text.h"

#include <kkmplatform.h>

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

QString AnsiToQString(const char *bytes, size_t n) {
    // One Windows-1251 byte becomes at most three UTF-8 bytes.
    std::vector<char> utf8(n * 3 + 1);
    const size_t len = kkm_ansi_to_utf8(bytes, n, utf8.data(), utf8.size());
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(len));
}

QString AnsiToQString(const std::string &bytes) {
    return AnsiToQString(bytes.data(), bytes.size());
}

// The two arguments must be different strings, because the output is cleared before the input is
// read.
void AnsiToUtf8(const std::string &ansi, std::string &utf8) {
    struct Table {
        char bytes[256][4];
        uint8_t size[256];
    };
    // Built once on first use, with other threads waiting, and only read afterwards. Byte 0xC0,
    // the letter "А", is held as D0 90 with size 2.
    static const Table table = [] {
        Table t{};
        for (int b = 1; b < 256; ++b) {
            const char in = static_cast<char>(b);
            char out[8];
            const size_t n = kkm_ansi_to_utf8(&in, 1, out, sizeof out);
            // The cap keeps the copy within the four bytes of a table row.
            t.size[b] = static_cast<uint8_t>(std::min<size_t>(n, sizeof t.bytes[b]));
            std::memcpy(t.bytes[b], out, t.size[b]);
        }
        return t;
    }();
    utf8.clear();
    for (const char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) break;
        utf8.append(table.bytes[b], table.size[b]);
    }
}

std::string QStringToAnsi(const QString &text, size_t maxBytes) {
    const QByteArray utf8 = text.toUtf8();
    // One byte more than maxBytes, for the terminator.
    std::vector<char> ansi(maxBytes + 1);
    const size_t len = kkm_utf8_to_ansi(utf8.constData(), static_cast<size_t>(utf8.size()),
                                        ansi.data(), ansi.size());
    return std::string(ansi.data(), len);
}

bool IsWindows1251Text(const QString &text) {
    // One character at a time: '?' in the result is a loss only where the text had none.
    const QList<uint> characters = text.toUcs4();
    for (const uint u : characters) {
        const auto c = static_cast<char32_t>(u);
        // A typed '?' converts to itself and would look like a loss below.
        if (c == U'?') continue;
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        char ansi[2] = {};
        const size_t len =
            kkm_utf8_to_ansi(utf8.constData(), static_cast<size_t>(utf8.size()), ansi, sizeof ansi);
        if (len != 1 || ansi[0] == '?') return false;
    }
    return true;
}
