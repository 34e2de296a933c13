// Shared by the benchmark programs: the result rows, process CPU and memory, loop helpers, flags,
// and a substitute register in a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kvantor_sim.h"

namespace kkmbench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// printf into a std::string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One row of the table scripts/bench prints: "ROW\tfigure\tgoal\tmeasured\tverdict".
void Row(const std::string &figure, const std::string &goal, const std::string &measured,
         const std::string &verdict);
// "ratio 1.003 ok" / "ratio 1.120 MISSED" against a limit on measured / ideal.
std::string RatioVerdict(double ratio, double limit);

double Seconds(Clock::duration d);

// CPU time (user + system) of this process, all threads, in seconds.
double ProcessCpuSeconds();
// CPU time of another process from /proc/<pid>/stat, in seconds; negative when unreadable.
double ChildCpuSeconds(pid_t pid);
// Resident set of this process, in KiB: all of it (VmRSS) and its anonymous part (RssAnon: heap,
// stacks; what a leak grows, where VmRSS also counts library code as it is first run). Reads
// /proc without allocating, so that sampling does not disturb the heap it watches. -1 when
// unreadable.
struct Resident {
    long totalKb = -1;
    long anonKb = -1;
    long peakKb = -1;  // the highest VmRSS so far (VmHWM)
};
Resident ResidentKb();
// Bytes of heap in use (malloc's own count).
size_t HeapInUse();

// What a leak grows, besides pages: the heap in use, open descriptors, threads.
struct Footprint {
    size_t heapBytes = 0;
    int descriptors = -1;
    int threads = -1;
};
Footprint FootprintNow();

// A process's footprint sampled once a second after a warm-up, and the verdict on it. A block
// kept per exchange raises the heap all through the run; an allocator's caches fill early and
// stop. So the heap's highest point over the second half of the samples is held against that of
// the first half, and descriptors and threads at the end against the first sample.
class GrowthWatch {
  public:
    void Sample(const Footprint &f) { samples_.push_back(f); }
    long HeapRise() const;  // bytes
    int DescriptorRise() const;
    int ThreadRise() const;
    // "no growth ok", or what grew and "MISSED". The heap may rise by at most heapSlack bytes.
    std::string Verdict(long heapSlack) const;
    // The figures as one text: "heap +N B (first half's top T), descriptors +D, threads +T".
    std::string Text() const;

  private:
    std::vector<Footprint> samples_;
};

// Runs the calling thread's platform loop until pred holds or the time-out passes.
bool PumpUntil(const std::function<bool()> &pred, Clock::duration timeout);
void PumpFor(Clock::duration span);

// One GoodsQuery for `code` queued at register `machine`, the platform loop run until the PC's
// GoodsReply begins or 2 s pass: the query whole at the PC to the reply's first byte, in ms;
// negative when no reply came. Pauses afterwards for a moment out of step with the tick
// (`sample` picks it), as queries come at any moment.
double QueryReplyMs(kvsim::Register &reg, uint32_t machine, uint32_t code, int sample);

// Flags: "--name value" and "--name"; the rest are positional.
class Args {
  public:
    Args(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool Has(const char *name) const;
    double Number(const char *name, double fallback) const;
    std::string Text(const char *name, const std::string &fallback) const;
    std::string Positional(int index) const;  // empty when absent

  private:
    int argc_;
    char **argv_;
};

// A substitute register in a process of its own, so that its thread's CPU time and memory are
// not counted with the process under measurement. Start it before this process makes threads.
class SimProcess {
  public:
    // What the child runs: it starts its register, calls ready(devicePath), then serves until
    // stopRequested(ms) says so; what it returns is handed to the parent by Stop().
    struct Child {
        std::function<void(const std::string &)> ready;
        std::function<bool(int waitMs)> stopRequested;  // true once the parent asked to stop
    };
    using Body = std::function<std::string(Child &)>;

    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Forks and waits for the child's device path. False with a message when that fails.
    bool Start(const Body &body, std::string *error);
    const std::string &DevicePath() const { return device_; }
    // Asks the child to stop, waits for it and returns its report (empty on failure).
    std::string Stop();

  private:
    pid_t pid_ = -1;
    int control_ = -1;  // parent → child: closed to ask for the stop
    int report_ = -1;   // child → parent: the device line, then the report
    std::string device_;
};

// A register on a line paced as a real one, both ways at 19200 baud: what it sends and what the
// PC writes each take 10 bit times a byte. Every benchmark runs on it, so that no figure can beat
// the line.
kvsim::Options LineOptions(std::vector<uint32_t> numbers);

// In a SimProcess child: starts reg and hands the parent its device path, or the reason it did
// not start (then false).
bool StartRegister(kvsim::Register &reg, SimProcess::Child &child);

// Starts in sim a silent register with these options that counts the polls it sees, clearing
// its frame record while it waits so that the record does not grow; Stop() returns the count.
// False, with the reason on stderr, when it does not start.
bool StartPollCounter(SimProcess &sim, const kvsim::Options &options);

}  // namespace kkmbench
