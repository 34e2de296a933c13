// The Unicode character of each byte of KOI8-R and of code page 866, generated once from glibc
// iconv by tools/gen_code_pages.cpp (Windows-1251 comes from the platform's table).
#pragma once

extern const char16_t kKoi8RToUnicode[256];
extern const char16_t kCp866ToUnicode[256];
