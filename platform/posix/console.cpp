// The console speaks the locale's code, UTF-8 where the program's texts are: nothing to switch.
#include "kkmplatform.h"

extern "C" void kkm_console_utf8(void) {}
