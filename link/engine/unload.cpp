// Unloading the library stops the link, as WEP did when the system unloaded it.
#include "kkmlink.h"

namespace {

struct StopOnUnload {
    StopOnUnload() = default;
    StopOnUnload(const StopOnUnload &) = delete;
    StopOnUnload &operator=(const StopOnUnload &) = delete;
    ~StopOnUnload() { WEP(0); }
};

const StopOnUnload g_stopOnUnload;

}  // namespace
