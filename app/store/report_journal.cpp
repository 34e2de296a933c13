#include "store/report_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "store/goods_file.h"

namespace {

constexpr char kJournalName[] = "tavrelok.reports";
constexpr int64_t kDayMs = 86400000;

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int32_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int32_t>(era * 146097 + static_cast<int64_t>(doe) - 719468);
}

void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

std::string ReportJournalName() {
    return ReportJournalFor(GoodsFileName());
}

std::string ReportJournalFor(const std::string &goodsPath) {
    const size_t slash = goodsPath.find_last_of("/\\");
    return slash == std::string::npos ? std::string(kJournalName)
                                      : goodsPath.substr(0, slash + 1) + kJournalName;
}

bool StoreReport(const std::string &path, const Report &report) {
    return kkmjournal::Append(path.c_str(), report) == kkmjournal::AppendResult::Written;
}

bool ReadReports(const std::string &path, int64_t from, ReportRead *read) {
    read->end = from;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && from == 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < from || from < 0) {
        close(fd);
        return false;
    }
    read->file = static_cast<uint64_t>(st.st_ino);
    kkmjournal::Reader reader(from);
    static thread_local uint8_t buffer[64 * 1024];
    int64_t at = from;
    bool ok = true;
    while (at < st.st_size) {
        const auto want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, st.st_size - at));
        const ssize_t got = pread(fd, buffer, want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        reader.Feed(buffer, static_cast<size_t>(got), &read->reports);
        at += got;
    }
    close(fd);
    read->end = reader.end();
    read->skipped += reader.skipped();
    return ok;
}

int64_t LocalMs(const Report &report) {
    return report.timeMs + int64_t{report.utcOffsetMinutes} * 60000;
}

int32_t LocalDay(const Report &report) {
    return static_cast<int32_t>(FloorDiv(LocalMs(report), kDayMs));
}

std::string LocalTimeText(const Report &report) {
    const int64_t local = LocalMs(report);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(FloorDiv(local, kDayMs), &y, &m, &d);
    const int64_t inDay = local - FloorDiv(local, kDayMs) * kDayMs;
    const int seconds = static_cast<int>(inDay / 1000);
    const int offset = report.utcOffsetMinutes;
    const int offsetAbs = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<long long>(y), m, d, seconds / 3600, seconds / 60 % 60, seconds % 60,
                  offset < 0 ? '-' : '+', offsetAbs / 60, offsetAbs % 60);
    return text;
}

std::optional<int32_t> ParseDay(const std::string &text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int y = std::stoi(text.substr(0, 4));
    const auto m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const auto d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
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
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

bool RepeatMarker::Next(const Report &report) {
    const auto [it, first] = last_.try_emplace(report.machine, report);
    if (first) return false;
    const bool repeat = report.SameAs(it->second) && report.timeMs >= it->second.timeMs &&
                        report.timeMs - it->second.timeMs <= RepeatWindowMs;
    it->second = report;
    return repeat;
}

std::vector<ReportTotal> ReportTotals(const std::vector<Report> &reports) {
    using Key = std::tuple<int32_t, uint32_t, uint8_t, uint8_t, int32_t>;
    std::map<Key, ReportTotal> totals;
    for (const Report &r : reports) {
        const bool item = r.command == kkmjournal::kItemReport;
        const int32_t code = item ? r.code : 0;
        const int32_t day = LocalDay(r);
        ReportTotal &t = totals[Key{day, r.machine, r.command, r.kind, code}];
        t.day = day;
        t.machine = r.machine;
        t.command = r.command;
        t.kind = r.kind;
        t.code = code;
        ++t.count;
        if (item) {
            t.quantity += r.quantity;
            t.amount += int64_t{r.price} * int64_t{r.quantity};
        } else {
            t.value += r.value;
        }
    }
    std::vector<ReportTotal> out;
    out.reserve(totals.size());
    for (auto &[key, total] : totals) out.push_back(total);
    return out;
}
