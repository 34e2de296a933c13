// The parts of the register that its thread loop uses: the line opening and the frames built from
// its base. Internal to kvantor-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvantor_sim.h"

namespace kvsim::parts {

// The register's side of an opened line, and the pty slave's path (empty for a device).
struct Opened {
    int fd = -1;
    std::string slave;
};

// Opens the line as the options name it (a new pty, or the device), raw, and points the link
// path at a new slave. False with a message in *error when that fails.
bool OpenLine(const Options &options, Opened *out, std::string *error);

// The BaseItem frame of item `index` as register `number` streams it: "no item" (0xFF) in the
// name and the goods block for a part that was never loaded.
std::vector<uint8_t> BaseItemFrame(const Item &item, int index, uint32_t number);

// Keeps the payload of a GoodsLoad or NameLoad in the base. Returns the item number, or -1 for a
// number outside the base (nothing kept).
int StoreLoad(Base &base, uint8_t command, const uint8_t *payload);
// The item number a GoodsLoad or NameLoad payload carries.
uint16_t LoadItem(const uint8_t *payload);

}  // namespace kvsim::parts
