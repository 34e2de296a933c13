// printf and strtod with the "C" conventions whatever locale the program runs in: Qt adopts the
// user's locale at start-up, and a Russian one would write and expect "1,500" for 1.5.
#pragma once

#include <string>

#if defined(__GNUC__)
#define KKM_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KKM_PRINTF_LIKE(fmt, args)
#endif

// snprintf into a std::string.
std::string FormatC(const char *format, ...) KKM_PRINTF_LIKE(1, 2);

// strtod; *end receives the first byte not converted.
double StrtodC(const char *text, char **end);
