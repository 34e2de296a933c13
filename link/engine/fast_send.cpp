// The fast send: while a base load waits for the register's Ack, the port's readiness runs a
// step between ticks, and the Ack sends the next frame at once instead of at the tick's pace.
//
// Only a whole, valid Ack read between ticks is acted on here, by the same step the tick takes on
// it. Anything else is left to the tick: a valid frame of another kind is kept for the tick's
// read (which serves it as it would have), and bytes that cannot be a frame are dropped, so that
// the tick finds no answer. The tick goes on skipping and counting as it always does, so a frame
// left unanswered is repeated, and the load ended, in the same ticks as without this mode.
//
// Frames between ticks are cut from the line by their length byte and gathered at the front of
// the link's frame buffer, which no one else uses while a load waits for its Ack.
#include <cstring>

#include "engine_internal.h"
#include "kkm_protocol.h"
#include "kkm_trace.h"
#include "kkmplatform.h"

namespace kkmlink {
namespace {

struct FastSend {
    bool enabled = false;
    uint32_t watch = 0;  // the platform's watch of the port, 0: none
    TBlock *watched = nullptr;
    LinePort *watchLine = nullptr;
    // Bytes gathered at the front of the watched link's frame buffer since the load frame went out.
    size_t held = 0;
    bool heldWhole = false;  // they are one valid frame that is not an Ack, kept for the tick
};

FastSend g_fast;

constexpr size_t kHoldLimit = kkm::kMaxFrameLength;
static_assert(kHoldLimit <= static_cast<size_t>(kReadLimit));

bool Loading() {
    const LibraryState &l = Lib();
    return (l.state == State::SendGoods || l.state == State::SendName) && l.requestOut;
}

void Disarm() {
    if (g_fast.watch != 0) {
        g_fast.watchLine->Unwatch(g_fast.watch);
    }
    g_fast.watch = 0;
    g_fast.watched = nullptr;
    g_fast.watchLine = nullptr;
}

void Forget() {
    g_fast.held = 0;
    g_fast.heldWhole = false;
}

void OnReadable(void *context, int32_t handle);

void Arm(TBlock &b) {
    if (g_fast.watch != 0 && g_fast.watched == &b) {
        return;
    }
    Disarm();
    // Where the line cannot be watched this gives 0 and the load keeps the tick's pace.
    g_fast.watch = b.line.Watch(b.commId, &OnReadable, nullptr);
    if (g_fast.watch != 0) {
        g_fast.watched = &b;
        g_fast.watchLine = &b.line;
    }
}

// The register's Ack is in: the tick's step on it, now. This is a step of the link like a tick:
// a handler that stops the link during it leaves the object for the step to free at its end.
void TakeAck(TBlock &b, size_t length) {
    LibraryState &l = Lib();
    kkmtrace::ReadLast(l.openPort, b.frame, length, g_fast.held);
    Forget();
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    b.line.Flush(b.commId, KKM_COM_RX_QUEUE);  // only the newest answer counts, as at a tick
    b.retryCount = 0;
    l.inTick = true;
    LoadAckStep(b);
    l.inTick = false;
    FreeRetired();
    FastSendAfterTick();
}

// Reads what has arrived and acts once a whole frame is at the front.
void ReadPiece(TBlock &b) {
    const int16_t port = Lib().openPort;
    b.line.ClearError(b.commId);
    const size_t room = kHoldLimit - g_fast.held;
    int32_t n =
        room > 0 ? b.line.Read(b.commId, b.frame + g_fast.held, static_cast<uint32_t>(room)) : 0;
    if (n < 0 || static_cast<size_t>(n) > room) {
        // The device has gone: the tick reads the same silence and counts it.
        Forget();
        Disarm();
        return;
    }
    if (n == 0) {
        return;
    }
    g_fast.held += static_cast<size_t>(n);
    const size_t length = b.frame[0];
    if (length < kkm::kMinFrameLength || length > kkm::kMaxFrameLength) {
        kkmtrace::Refused(port, b.frame, g_fast.held, g_fast.held, kkmtrace::kCheckFrameRules);
        Forget();
        Disarm();
        return;
    }
    if (g_fast.held < length) {
        return;  // the rest of the frame is on its way
    }
    if (!kkm::CheckFrame(b.frame, length)) {
        kkmtrace::Refused(port, b.frame, length, g_fast.held, kkmtrace::kCheckFrameRules);
        Forget();
        Disarm();
        return;
    }
    if (b.frame[1] == kkm::kAck) {
        TakeAck(b, length);
        return;
    }
    // A query or a report: the tick serves it, at its own time, as if it had read it then.
    kkmtrace::Dropped(port, b.frame + length, g_fast.held - length, kkmtrace::Reason::BehindFrame);
    g_fast.held = length;
    g_fast.heldWhole = true;
    Disarm();
}

void OnReadable(void *, int32_t handle) {
    LibraryState &l = Lib();
    TBlock *b = l.link;
    if (l.inTick) {
        // A loop nested in a handler of the tick or of a step: the tick reads the line itself,
        // and the watch is set again once it has ended.
        Disarm();
        return;
    }
    if (!g_fast.enabled || b == nullptr || b != g_fast.watched || b->commId != handle ||
        l.hostWindow == 0 || !Loading() || g_fast.heldWhole) {
        Disarm();
        return;
    }
    ReadPiece(*b);
}

}  // namespace

void FastSendStart() {
    Disarm();
    Forget();
    char value[8];
    g_fast.enabled =
        kkm_setting("FAST_SEND", value, sizeof value) == 1 && std::strcmp(value, "1") == 0;
}

void FastSendStop(TBlock &b) {
    if (g_fast.watched == &b) {
        Disarm();
    }
    Forget();
}

bool FastSendEnabled() {
    return g_fast.enabled;
}

void FastSendAfterTick() {
    const LibraryState &l = Lib();
    TBlock *b = l.link;
    if (!g_fast.enabled || b == nullptr || b->commId < 0 || l.hostWindow == 0 || !Loading()) {
        Disarm();
        Forget();
        return;
    }
    if (g_fast.heldWhole) {
        Disarm();
        return;
    }
    Arm(*b);
}

bool FastSendHolds() {
    return g_fast.held > 0 && Loading();
}

bool FastSendReceive(TBlock &b) {
    size_t count = g_fast.held;
    const bool whole = g_fast.heldWhole;
    Forget();
    if (b.commId < 0) {
        return false;
    }
    b.line.ClearError(b.commId);
    if (!whole) {
        // The start of a frame was read between ticks: the tick takes it with what has come since,
        // as one read, as it would have without this mode.
        const size_t room = static_cast<size_t>(kReadLimit) - count;
        const int32_t n = b.line.Read(b.commId, b.frame + count, static_cast<uint32_t>(room));
        if (n > 0 && static_cast<size_t>(n) <= room) {
            count += static_cast<size_t>(n);
        }
    }
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    b.line.Flush(b.commId, KKM_COM_RX_QUEUE);
    if (kkm::CheckFrame(b.frame, count)) {
        kkmtrace::Read(Lib().openPort, b.frame, count);
        b.retryCount = 0;
        return true;
    }
    kkmtrace::Refused(Lib().openPort, b.frame, count, count, kkmtrace::kCheckFrameRules);
    return false;
}

}  // namespace kkmlink
