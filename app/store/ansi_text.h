// Windows-1251 bytes, as the goods file keeps them, to and from the Unicode text Qt shows.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

// Converts up to n bytes (stopping at a zero byte) for display.
QString AnsiToQString(const char *bytes, size_t n);
QString AnsiToQString(const std::string &bytes);

// Converts typed text back to Windows-1251: at most maxBytes bytes, whole characters only; a
// character the code page lacks becomes '?'.
std::string QStringToAnsi(const QString &text, size_t maxBytes);

// True when every character of the text has a Windows-1251 byte, so QStringToAnsi keeps it.
bool FitsAnsi(const QString &text);
