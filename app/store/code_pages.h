// The single-byte Cyrillic code pages a price list may come in, as Unicode text: Windows-1251
// (what the goods file keeps), KOI8-R and code page 866.
#pragma once

#include <string>
#include <string_view>

enum class CodePage { Windows1251, Koi8R, Cp866 };

// The character of one byte; U+FFFD for a byte that names none (0x98 of Windows-1251).
char16_t CodePageCharacter(CodePage page, unsigned char byte);

// The bytes as UTF-8, each byte its character, so that a zero byte stays a zero byte and every
// ASCII byte (a separator, a quote, a line end) stays where it was.
std::string CodePageToUtf8(std::string_view bytes, CodePage page);

// Appends the UTF-8 form of one character (at most U+10FFFF).
void AppendUtf8(std::string &out, char32_t c);
