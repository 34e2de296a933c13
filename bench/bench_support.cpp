/*
 * Measures a process's CPU time, memory and descriptors, prints result rows, runs the platform
 * loop for a condition or a span, reads command-line flags, and runs a simulated register in a
 * forked child. Parent and child share two pipes: the child writes its device path as one line and
 * its report as the next, and the parent asks for the stop by closing its end of the other pipe.
 * Start must therefore come before Stop, which collects the report and reaps the child. Growth
 * figures come from footprints gathered over a run, the heap judged half against half.
 */
#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kkm_protocol.h"
#include "kkmplatform.h"

namespace kkmbench {

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A longer text is cut, not refused: vsnprintf returns the full length it wanted, so a text of
    // 600 characters gives n = 600 and the first 511 are kept.
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// Tabs separate the fields, so a tab inside one of the texts would shift the columns after it.
void Row(const std::string &figure, const std::string &goal, const std::string &measured,
         const std::string &verdict) {
    std::printf("ROW\t%s\t%s\t%s\t%s\n", figure.c_str(), goal.c_str(), measured.c_str(),
                verdict.c_str());
    // Standard output is block-buffered when it goes to a pipe or file; the flush lets each row
    // out as soon as it is known.
    std::fflush(stdout);
}

std::string RatioVerdict(double ratio, double limit) {
    // The unrounded ratio is compared, so 1.10004 against a limit of 1.1 prints "ratio 1.1000
    // MISSED".
    return Format("ratio %.4f %s", ratio, ratio <= limit ? "ok" : "MISSED");
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Whole seconds and microseconds are summed apart: 1 s + 600000 µs of user time and 2 s +
    // 700000 µs of system time give 3 + 1.3 = 4.3 s.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ChildCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping the parenthesis and the blank after it makes f[0] the state, field 3 of the line,
    // so field 14 is f[11] and field 15 is f[12].
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    if (f.size() < 13) return -1;
    // The kernel counts these times in clock ticks: with 100 ticks a second, 250 user and 50
    // system ticks make 3.0 s.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(f[11]) + std::stod(f[12])) / ticks;
}

Resident ResidentKb() {
    Resident r;
    // A stack buffer and bare system calls keep the heap untouched; one byte is held back for the
    // terminator that strstr and strtol need.
    char buffer[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return r;
    buffer[n] = '\0';
    auto field = [&](const char *name) {
        const char *at = std::strstr(buffer, name);
        // strtol skips the blanks after the colon and stops at the unit; a name that is not in the
        // text gives -1.
        return at ? std::strtol(at + std::strlen(name), nullptr, 10) : -1L;
    };
    r.totalKb = field("VmRSS:");
    r.anonKb = field("RssAnon:");
    r.peakKb = field("VmHWM:");
    return r;
}

size_t HeapInUse() {
    return mallinfo2().uordblks;
}

Footprint FootprintNow() {
    Footprint f;
    f.heapBytes = HeapInUse();
    if (DIR *dir = opendir("/proc/self/fd")) {
        // The names "." and ".." are left out by their first character; the descriptor opendir
        // itself holds is still among those counted.
        int n = 0;
        while (const dirent *e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
        f.descriptors = n - 1;  // less the one that reads the folder
    }
    char buffer[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (n > 0) {
            buffer[n] = '\0';
            if (const char *at = std::strstr(buffer, "Threads:"))
                f.threads = static_cast<int>(std::strtol(at + 8, nullptr, 10));
        }
    }
    return f;
}

// With an odd number of samples the middle one falls in the second half: 5 samples split into 2
// and 3. Heaps of 100, 120, 110 and 130 bytes give tops of 120 and 130, a rise of 10. The result
// is negative when the heap shrank, hence the signed subtraction.
long GrowthWatch::HeapRise() const {
    if (samples_.size() < 2) return 0;
    const size_t half = samples_.size() / 2;
    size_t firstTop = 0, secondTop = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
        size_t &top = i < half ? firstTop : secondTop;
        top = std::max(top, samples_[i].heapBytes);
    }
    return static_cast<long>(secondTop) - static_cast<long>(firstTop);
}

int GrowthWatch::DescriptorRise() const {
    return samples_.empty() ? 0 : samples_.back().descriptors - samples_.front().descriptors;
}

int GrowthWatch::ThreadRise() const {
    return samples_.empty() ? 0 : samples_.back().threads - samples_.front().threads;
}

std::string GrowthWatch::Verdict(long heapSlack) const {
    // With fewer than ten samples each half is too short to tell a steady rise from caches still
    // filling, so no verdict on growth is given.
    if (samples_.size() < 10) return "FAILED: too short a run";
    if (HeapRise() <= heapSlack && DescriptorRise() <= 0 && ThreadRise() <= 0)
        return "no growth ok";
    return "grew MISSED";
}

std::string GrowthWatch::Text() const {
    size_t top = 0;
    for (size_t i = 0; i < samples_.size() / 2; ++i) top = std::max(top, samples_[i].heapBytes);
    return Format(
        "heap %+ld B over the second half (first half's top %zu B), descriptors %+d, "
        "threads %+d, %zu samples",
        HeapRise(), top, DescriptorRise(), ThreadRise(), samples_.size());
}

// The condition is tested before the first pump and again after every pump, ahead of the clock, so
// one that comes true during the last pump still counts as met. The platform loop runs on the
// calling thread, and pred is called there between pumps.
bool PumpUntil(const std::function<bool()> &pred, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        kkm_pump(20);
    }
    return true;
}

void PumpFor(Clock::duration span) {
    const auto until = Clock::now() + span;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        // The time left is rounded down to whole milliseconds and may come out as 0; at least 1 is
        // passed, so that the last fraction is not spent spinning.
        kkm_pump(static_cast<int32_t>(std::max<long>(1, left.count())));
    }
}

bool Args::Has(const char *name) const {
    for (int i = 1; i < argc_; ++i) {
        if (std::strcmp(argv_[i], name) == 0) return true;
    }
    return false;
}

// The first occurrence of the name wins, and a name that is the last argument has no value and
// gives the fallback.
std::string Args::Text(const char *name, const std::string &fallback) const {
    for (int i = 1; i + 1 < argc_; ++i) {
        if (std::strcmp(argv_[i], name) == 0) return argv_[i + 1];
    }
    return fallback;
}

double Args::Number(const char *name, double fallback) const {
    const std::string text = Text(name, "");
    if (text.empty()) return fallback;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "12x" leaves end at the x and ends the program with status
    // 2, rather than measuring with a value nobody asked for.
    if (end == text.c_str() || *end != '\0') {
        std::fprintf(stderr, "%s: not a number: %s\n", name, text.c_str());
        std::exit(2);
    }
    return value;
}

std::string Args::Positional(int index) const {
    int seen = 0;
    for (int i = 1; i < argc_; ++i) {
        if (argv_[i][0] == '-' && argv_[i][1] == '-') {
            // A flag; skip its value when it has one.
            if (i + 1 < argc_ && argv_[i + 1][0] != '-') ++i;
            continue;
        }
        if (seen++ == index) return argv_[i];
    }
    return {};
}

namespace {

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the rest is offered again from where it
        // stopped.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the first newline or the end; false on time-out or error.
bool ReadLine(int fd, std::string *line, int timeoutMs) {
    line->clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Worked out anew on each round, so the time limit covers the whole line and not each
        // byte.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c = 0;
        // One byte at a time, so that nothing past the newline is taken from the pipe: Start reads
        // the device line and must leave the report for Stop.
        const ssize_t n = read(fd, &c, 1);
        // At the end of the pipe, a last line without a newline still counts if it holds anything.
        if (n <= 0) return !line->empty();
        if (c == '\n') return true;
        line->push_back(c);
    }
}

}  // namespace

bool SimProcess::Start(const Body &body, std::string *error) {
    int control[2], report[2];
    if (pipe(control) != 0) {
        *error = "pipe failed";
        return false;
    }
    if (pipe(report) != 0) {
        close(control[0]);
        close(control[1]);
        *error = "pipe failed";
        return false;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        // The child must drop its copy of the writing end: while it held one, the parent's close
        // would never show up as a hang-up and the stop would go unnoticed.
        close(control[1]);
        close(report[0]);
        const int in = control[0], out = report[1];
        Child child;
        child.ready = [out](const std::string &device) { WriteAll(out, device + "\n"); };
        child.stopRequested = [in](int waitMs) {
            pollfd p{in, POLLIN, 0};
            return poll(&p, 1, waitMs) > 0;  // readable means closed: the parent wants the stop
        };
        const std::string result = body(child);
        WriteAll(out, result + "\n");
        // Leaves without the exit handlers and static destructors inherited from the parent, which
        // belong to the parent alone.
        _exit(0);
    }
    close(control[0]);
    // With the parent's copy of the writing end closed, a child that dies ends the pipe, and
    // ReadLine returns without waiting out its 10 s.
    close(report[1]);
    control_ = control[1];
    report_ = report[0];
    if (!ReadLine(report_, &device_, 10000) || device_.empty()) {
        *error = "the register process did not start";
        Stop();
        return false;
    }
    // StartRegister sends a failure on the same line as the device path, told apart by this
    // prefix.
    if (device_.rfind("error:", 0) == 0) {
        *error = device_;
        Stop();
        return false;
    }
    return true;
}

std::string SimProcess::Stop() {
    if (pid_ <= 0) return {};
    // Closing comes first, as it is the request to stop: the child sends its report only once its
    // body has seen this and returned.
    close(control_);
    control_ = -1;
    std::string result;
    ReadLine(report_, &result, 10000);
    close(report_);
    report_ = -1;
    int status = 0;
    bool reaped = false;
    // 200 tries 10 ms apart give the child about 2 s to exit before it is killed; waitpid after
    // the kill leaves no zombie.
    for (int i = 0; i < 200 && !reaped; ++i) {
        reaped = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!reaped) usleep(10000);
    }
    if (!reaped) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Marks the process as gone, so a second Stop, or the destructor after it, does nothing and
    // returns an empty text.
    pid_ = -1;
    return result;
}

SimProcess::~SimProcess() {
    Stop();
}

kvsim::Options LineOptions(std::vector<uint32_t> numbers) {
    kvsim::Options options;
    options.numbers = std::move(numbers);
    options.pace = true;
    options.paceFromPc = true;
    return options;
}

// Either way exactly one line reaches the parent through ready, so Start does not sit out its time
// limit on a register that failed.
bool StartRegister(kvsim::Register &reg, SimProcess::Child &child) {
    std::string e;
    if (!reg.Start(&e)) {
        child.ready("error: " + e);
        return false;
    }
    child.ready(reg.DevicePath());
    return true;
}

bool StartPollCounter(SimProcess &sim, const kvsim::Options &options) {
    std::string error;
    const bool started = sim.Start(
        [options](SimProcess::Child &child) {
            kvsim::Options counting = options;
            // Declared before the register, so it outlives the register whose callback refers to
            // it; atomic because that callback may run on another thread than this body.
            std::atomic<size_t> polls{0};
            counting.onFrame = [&polls](const kvsim::FrameRecord &f) {
                if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kPoll) ++polls;
            };
            kvsim::Register reg(counting);
            if (!StartRegister(reg, child)) return std::string();
            while (!child.stopRequested(1000)) reg.ClearRecord();
            return std::to_string(polls.load());
        },
        &error);
    if (!started) std::fprintf(stderr, "register: %s\n", error.c_str());
    return started;
}

double QueryReplyMs(kvsim::Register &reg, uint32_t machine, uint32_t code, int sample) {
    // Frames of the sample before would otherwise be taken for this one's query and reply.
    reg.ClearRecord();
    reg.Queue(machine, kvsim::Answer::GoodsQuery(code));
    // The clock's zero point stands for "not seen yet", both in the wait and in the check at the
    // end.
    Clock::time_point asked{}, replied{};
    PumpUntil(
        [&] {
            for (const kvsim::FrameRecord &f : reg.Frames()) {
                if (f.direction == kvsim::Direction::ToPc && f.command == kkm::kGoodsQuery)
                    asked = f.time;
                if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsReply)
                    replied = f.begun;
            }
            return replied != Clock::time_point{};
        },
        2s);
    // A query that was not fetched in time must not stay queued and be answered in the next
    // sample.
    reg.ClearQueue(machine);
    // For samples counted from 0 the pause runs from 7 to 56 ms: sample 0 gives 7, sample 1 gives
    // 20, sample 4 gives 7 + 52 % 50 = 9. As 13 and 50 share no factor, fifty samples in a row
    // give fifty different pauses.
    PumpFor(std::chrono::milliseconds(7 + (sample * 13) % 50));
    if (asked == Clock::time_point{} || replied <= asked) return -1;
    return 1000 * Seconds(replied - asked);
}

}  // namespace kkmbench
