// The line's states as the hosts are told them.
#include "line_watch.h"

#include "kkm_trace.h"

namespace kkmtrace {

// The default takes in each code without a case of its own, KKM_COM_OK included, so Step calls
// this only once it has ruled KKM_COM_OK out.
int32_t LineStateOf(int32_t comError) {
    switch (comError) {
        case KKM_COM_NO_NAME:
            return KKM_LINE_NO_NAME;
        case KKM_COM_REFUSED:
            return KKM_LINE_REFUSED;
        case KKM_COM_TIMED_OUT:
            return KKM_LINE_TIMED_OUT;
        case KKM_COM_GONE:
            return KKM_LINE_DROPPED;
        default:
            return KKM_LINE_GONE;
    }
}

void LineWatch::Step(bool readGone, const KkmComLine *line, bool polled,
                     std::vector<int32_t> *tell) {
    const bool portSaysDown = line != nullptr && line->error != KKM_COM_OK;
    if (readGone || portSaysDown) {
        const int32_t state = portSaysDown ? LineStateOf(line->error) : KKM_LINE_GONE;
        // A changed reason is told again while the line stays down, a repeated one is not:
        // refused, refused, timed out gives two values.
        if (!down_ || state != downTold_) tell->push_back(state);
        down_ = true;
        downTold_ = state;
        silent_ = false;
        quiet_ = 0;
    } else {
        if (down_) tell->push_back(KKM_LINE_BACK);
        down_ = false;
        const bool arrived = line != nullptr && line->received != received_;
        if (arrived) {
            quiet_ = 0;
            if (silent_) tell->push_back(KKM_LINE_ANSWERS);
            silent_ = false;
        } else if (line != nullptr && polled && ++quiet_ >= silentSteps_ && !silent_) {
            // An unpolled step neither adds to quiet_ nor clears it. With silentSteps_ at 3, the
            // third polled step without bytes tells silence.
            tell->push_back(KKM_LINE_SILENT);
            silent_ = true;
        }
    }
    // Taken while down too, so bytes counted then do not pass for an answer after the return.
    if (line != nullptr) received_ = line->received;
    if (!traceTold_ && Failed()) {
        tell->push_back(KKM_LINE_TRACE_FAILED);
        traceTold_ = true;
    }
}

}  // namespace kkmtrace
