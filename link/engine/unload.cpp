// Unloading the library stops the link, as WEP did when the system unloaded it.
#include "engine_internal.h"

namespace {

struct StopOnUnload {
    StopOnUnload() = default;
    StopOnUnload(const StopOnUnload &) = delete;
    StopOnUnload &operator=(const StopOnUnload &) = delete;
    ~StopOnUnload() { kkmlink::StopLinkAtUnload(); }
};

const StopOnUnload g_stopOnUnload;

}  // namespace
