// Unloading the library stops the link, as WEP did when the system unloaded it.
#include "engine_internal.h"
#include "kkm_trace.h"

namespace {

struct StopOnUnload {
    StopOnUnload() { kkmtrace::WriteOutAtUnload(); }  // the stop's lines are traced
    StopOnUnload(const StopOnUnload &) = delete;
    StopOnUnload &operator=(const StopOnUnload &) = delete;
    ~StopOnUnload() { kkmlink::StopLinkAtUnload(); }
};

const StopOnUnload g_stopOnUnload;

}  // namespace
