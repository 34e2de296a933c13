// Test hooks of the process's trace. Reached by tests that link the drivers' static builds; not
// exported from the shared libraries.
#pragma once

#include <cstdint>

namespace kkmtrace::testing {

// Stops the trace and writes out what it holds, so that the next Start reads the setting again.
// Call only while no driver runs.
void Restart();

// Lines the running trace has lost for want of room.
uint64_t LostTotal();

}  // namespace kkmtrace::testing
