#include "store/ansi_text.h"

#include <kkmplatform.h>

#include <QByteArray>
#include <QList>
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

std::string QStringToAnsi(const QString &text, size_t maxBytes) {
    const QByteArray utf8 = text.toUtf8();
    std::vector<char> ansi(maxBytes + 1);
    const size_t len = kkm_utf8_to_ansi(utf8.constData(), static_cast<size_t>(utf8.size()),
                                        ansi.data(), ansi.size());
    return std::string(ansi.data(), len);
}

bool FitsAnsi(const QString &text) {
    for (const char32_t c : text.toUcs4()) {
        if (c == U'?') continue;
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        char ansi[2];
        const size_t len =
            kkm_utf8_to_ansi(utf8.constData(), static_cast<size_t>(utf8.size()), ansi, sizeof ansi);
        // A character without a byte of its own comes back as '?'.
        if (len != 1 || ansi[0] == '?') return false;
    }
    return true;
}
