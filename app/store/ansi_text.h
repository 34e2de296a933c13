// Windows-1251 bytes, as the goods file keeps them, to and from the Unicode text Qt shows.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

// Converts up to n bytes (stopping at a zero byte) for display.
QString AnsiToQString(const char *bytes, size_t n);
QString AnsiToQString(const std::string &bytes);

// The same text as AnsiToQString, in UTF-8 and without the QString, into `utf8` (replaced): each
// byte's UTF-8 form from a table taken once from the platform's conversion. Ends at a zero byte.
void AnsiToUtf8(const std::string &ansi, std::string &utf8);

// Converts typed text back to Windows-1251: at most maxBytes bytes, whole characters only; a
// character the code page lacks becomes '?'.
std::string QStringToAnsi(const QString &text, size_t maxBytes);

// True when every character of the text has a Windows-1251 byte (a character outside the code
// page would be stored as '?').
bool IsWindows1251Text(const QString &text);
