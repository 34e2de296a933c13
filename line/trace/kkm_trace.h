// The line trace of a driver process, off unless the setting TRACE names a file.
//
// Both drivers call these at every frame they write or read and at every read they drop. Off, a
// call is one relaxed atomic load and nothing else: no allocation, no formatting, no lock. On, a
// call copies the bytes into a bounded buffer that a writer thread empties into the file; it
// never waits for the disk, and when the buffer is full the line is counted and lost.
//
// Threads: any thread may call any of these. Start and Flush are meant for a driver's start and
// stop; the rest for its traffic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kkm_protocol.h"
#include "trace_format.h"

namespace kkmtrace {

// The receive test of the link library (the codec's CheckFrame).
inline constexpr FrameRules kCheckFrameRules{kkm::kMaxFrameLength, true, &kkm::FrameLength};

// Starts the trace of this process the first time it is called: when the setting TRACE names a
// file, lines are appended to it from now on, `module` naming the library in its first line.
// Later calls do nothing. A file that cannot be opened leaves the trace off and the driver
// working; Failed() then says so (nothing is written to standard error).
void Start(const char *module);

// The trace is written out when the library is unloaded, after the global objects made before
// this was first called are gone. A driver whose global state stops a thread at unload calls it
// from that state's constructor, so that the lines of the thread's last exchange are written too.
void WriteOutAtUnload();

// The trace was asked for (the setting TRACE) and its file could not be opened or written: it is
// off. For the drivers to tell their hosts.
bool Failed();

namespace detail {
extern std::atomic<bool> g_on;
void Record(Event event, int port, const uint8_t *bytes, size_t count, Drop drop);
void RecordRefusal(int port, const uint8_t *bytes, size_t count, size_t available,
                   const FrameRules &rules);
void RecordStreamItem(int port, const uint8_t *bytes, size_t held, uint32_t machine);
void RecordReceived(int port, const uint8_t *bytes, size_t count, size_t available,
                    const FrameRules &rules);
void FlushFor();
void RecordNote(int port, const char *text);
}  // namespace detail

inline bool On() {
    return detail::g_on.load(std::memory_order_relaxed);
}

// A frame written to the line.
inline void Written(int port, const uint8_t *bytes, size_t count) {
    if (On()) detail::Record(Event::Written, port, bytes, count, {});
}

// A frame taken from the line.
inline void Read(int port, const uint8_t *bytes, size_t count) {
    if (On()) detail::Record(Event::Read, port, bytes, count, {});
}

// A frame of frameLength bytes taken from the front of `held` bytes read, the rest dropped.
inline void ReadLast(int port, const uint8_t *bytes, size_t frameLength, size_t held) {
    if (On()) {
        detail::Record(Event::Read, port, bytes, frameLength, {});
        if (held > frameLength) {
            detail::Record(Event::Dropped, port, bytes + frameLength, held - frameLength,
                           {Reason::BehindFrame, 0, 0});
        }
    }
}

// Bytes read and dropped, for a reason that needs no numbers.
inline void Dropped(int port, const uint8_t *bytes, size_t count, Reason why) {
    if (On() && count > 0) detail::Record(Event::Dropped, port, bytes, count, {why, 0, 0});
}

// `count` bytes read that failed the receive test `rules`: dropped, with the test that failed.
inline void Refused(int port, const uint8_t *bytes, size_t count, size_t available,
                    const FrameRules &rules) {
    if (On() && count > 0) detail::RecordRefusal(port, bytes, count, available, rules);
}

// A read of `count` bytes (-1: none) into a buffer of `available` that the receiver's test
// `rules` accepted or not: the frame at its front and what lies behind it, or the refusal.
inline void Received(int port, const uint8_t *bytes, int32_t count, size_t available, bool accepted,
                     const FrameRules &rules) {
    if (!On() || count <= 0) return;
    if (accepted) {
        detail::RecordReceived(port, bytes, static_cast<size_t>(count), available, rules);
    } else {
        detail::RecordRefusal(port, bytes, static_cast<size_t>(count), available, rules);
    }
}

// The front of a base stream (`held` bytes) that is not a BaseItem of register `machine`: all the
// bytes held are dropped, with the reason.
inline void RefusedStreamItem(int port, const uint8_t *bytes, size_t held, uint32_t machine) {
    if (On() && held > 0) detail::RecordStreamItem(port, bytes, held, machine);
}

// What the port had to say (kkm_com_take_note): a line of its own.
inline void Note(int port, const char *text) {
    if (On()) detail::RecordNote(port, text);
}

// At a driver's stop: waits a short, bounded time for the lines so far to reach the file.
inline void Flush() {
    if (On()) detail::FlushFor();
}

}  // namespace kkmtrace
