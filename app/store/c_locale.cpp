/*
 * Formats and parses numbers through the platform's C-locale functions, trying a small stack
 * buffer before allocating.
 */
#include "store/c_locale.h"

#include <kkmplatform.h>

#include <cstdarg>

std::string FormatC(const char *format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    const int n = kkm_vsnprintf_c(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // The length n excludes the terminating zero, hence one byte more; the arguments are restarted
    // because the first pass consumed them.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    kkm_vsnprintf_c(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

double StrtodC(const char *text, char **end) {
    return kkm_strtod_c(text, end);
}
