// The register's own name conversion, through the platform's code page tables.
#include "wire.h"

#include "kkmplatform.h"

namespace kvsim::wire {

void NameToOem(uint8_t *name) {
    if (name[0] == 0xFF) return;
    AnsiToOemBuff(reinterpret_cast<const char *>(name), reinterpret_cast<char *>(name), 24);
}

void NameToAnsi(uint8_t *name) {
    if (name[0] == 0xFF) return;
    OemToAnsiBuff(reinterpret_cast<const char *>(name), reinterpret_cast<char *>(name), 24);
}

}  // namespace kvsim::wire
