#include "exchange/send_pace.h"

#include <cstdint>

#include "resources/resources.h"
#include "store/c_locale.h"

namespace {

// Below this the first items' times say more about when the send began than about its pace.
constexpr int64_t kLeastMeasuredMs = 1000;

}  // namespace

int SendPace::SecondsLeft(int done, int total, Clock::time_point now) const {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (done <= 0 || total < done || elapsed < kLeastMeasuredMs) return -1;
    const int64_t leftMs = static_cast<int64_t>(total - done) * elapsed / done;
    return static_cast<int>((leftMs + 999) / 1000);
}

std::string TimeLeftText(int seconds) {
    if (seconds <= 0) return std::string();
    // "~60 с" would read as more than "~1 мин".
    if (seconds >= 55) {
        const int minutes = seconds < 90 ? 1 : (seconds + 30) / 60;
        return FormatC(res::LoadString(res::IdsTimeLeftMinutes), minutes);
    }
    return FormatC(res::LoadString(res::IdsTimeLeftSeconds), (seconds + 4) / 5 * 5);
}
