/*
 * Converts between calendar dates and day numbers and writes days and times as text. The
 * arithmetic rests on DaysFromCivil and its inverse CivilFromDays; only OperatorClockText goes
 * through Qt instead, for the local zone. Both functions start the year on 1 March, which puts the
 * leap day last, and count in eras of 400 years, 146097 days each.
 */
#include "store/dates.h"

#include <QDateTime>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr int64_t kDayMs = 86400000;

// Rounds down where the plain division rounds toward zero, so that -1 ms falls on day -1 and not
// on day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool Digits(const std::string &text, std::initializer_list<size_t> at) {
    for (size_t i : at)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

unsigned Number(const std::string &text, size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(text[i] - '0');
    return v;
}

std::string Text(int64_t y, unsigned m, unsigned d, bool forOperator) {
    char text[32];
    if (forOperator)
        std::snprintf(text, sizeof text, "%02u.%02u.%04lld", d, m, static_cast<long long>(y));
    else
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

}  // namespace

int32_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: with March as month 0, (153 * month + 2) / 5 is 31 for April and 61 for
    // May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is in year 1969 of the March count, era 4: 584388 + 135080 - 719468 = 0.
    return static_cast<int32_t>(era * 146097 + static_cast<int64_t>(doe) - 719468);
}

void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On day 146096, the last of an era, the last
    // term keeps the year at 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

std::optional<int32_t> ParseDay(const std::string &text) {
    // Must come first: the fixed indexes below need ten characters.
    if (text.size() != 10) return std::nullopt;
    unsigned y = 0, m = 0, d = 0;
    if (text[2] == '.' && text[5] == '.' && Digits(text, {0, 1, 3, 4, 6, 7, 8, 9})) {
        d = Number(text, 0, 2);
        m = Number(text, 3, 2);
        y = Number(text, 6, 4);
    } else if (text[4] == '-' && text[7] == '-' && Digits(text, {0, 1, 2, 3, 5, 6, 8, 9})) {
        y = Number(text, 0, 4);
        m = Number(text, 5, 2);
        d = Number(text, 8, 2);
    } else {
        return std::nullopt;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // 31 April and 1 May both lie 61 days after 1 March, so the way back gives 1 May, which
    // differs from the input.
    const int32_t day = DaysFromCivil(y, m, d);
    int64_t yy = 0;
    unsigned mm = 0, dd = 0;
    CivilFromDays(day, &yy, &mm, &dd);
    if (yy != y || mm != m || dd != d) return std::nullopt;  // 31 April and the like
    return day;
}

std::string DayText(int32_t day) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, &y, &m, &d);
    return Text(y, m, d, false);
}

std::string OperatorDayText(int32_t day) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, &y, &m, &d);
    return Text(y, m, d, true);
}

std::string OperatorTimeText(int64_t localMs) {
    const int64_t day = FloorDiv(localMs, kDayMs);
    // The floored day keeps this within 0 to 86399: -1 ms becomes 31.12.1969 23:59:59.
    const int64_t seconds = (localMs - day * kDayMs) / 1000;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, &y, &m, &d);
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return Text(y, m, d, true) + clock;
}

std::string OperatorClockText(int64_t unixSeconds) {
    // The system's own rules for the local time, as the clock of the PC shows it.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(unixSeconds);
    if (!t.isValid()) return {};
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString();
}
