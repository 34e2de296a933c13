// The message box and beep without a presenter: standard error.
#include <unistd.h>

#include <cstdio>

#include "kkmplatform.h"
#include "system.h"

namespace kkm {

int DefaultMessageBox(const char *caption, const char *text, uint32_t flags) {
    (void)flags;
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    std::fflush(stderr);
    return KKM_IDOK;
}

void DefaultBeep(uint32_t type) {
    (void)type;
    if (isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

}  // namespace kkm
