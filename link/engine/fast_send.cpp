// Steps between ticks: while a base load waits for the register's Ack (the fast send), or while
// the link polls (fast answers), the port's readiness runs a step between ticks. The fast send's
// Ack sends the next frame at once instead of at the tick's pace; a fast answer serves the
// register's query or report as soon as it is in, instead of at the next tick.
//
// Only a whole, valid frame that its mode acts on is taken here, by the same step the tick takes
// on it: an Ack while loading, a query or a report while polling. Anything else is left to the
// tick: a valid frame of another kind is kept for the tick's read (which serves it as it would
// have), and bytes that cannot be a frame are dropped, so that the tick finds no answer. The tick
// goes on skipping and counting as it always does, so a frame left unanswered is repeated, and a
// load ended, in the same ticks as without these modes.
//
// Frames between ticks are cut from the line by their length byte and gathered at the front of
// the link's frame buffer, which no one else uses between ticks once the tick's frame is out.
#include <cstring>

#include "engine_internal.h"
#include "kkm_protocol.h"
#include "kkm_trace.h"
#include "kkmplatform.h"

namespace kkmlink {
namespace {

struct FastSend {
    bool enabled = false;  // FAST_SEND
    bool answers = false;  // FAST_ANSWER
    uint32_t watch = 0;    // the platform's watch of the port, 0: none
    TBlock *watched = nullptr;
    LinePort *watchLine = nullptr;
    // Bytes gathered at the front of the watched link's frame buffer since the load frame went out.
    size_t held = 0;
    bool heldWhole = false;  // they are one valid frame that is not an Ack, kept for the tick
    bool fresh = false;      // bytes have come since the last tick
};

FastSend g_fast;

constexpr size_t kHoldLimit = kkm::kMaxFrameLength;
static_assert(kHoldLimit <= static_cast<size_t>(kReadLimit));

bool Loading() {
    const LibraryState &l = Lib();
    return (l.state == State::SendGoods || l.state == State::SendName) && l.requestOut;
}

bool Polling() {
    return Lib().state == State::Idle;
}

// A mode is on for what the link is doing now.
bool Watching() {
    return (g_fast.enabled && Loading()) || (g_fast.answers && Polling());
}

bool IsOnline(uint8_t command) {
    return command == kkm::kGoodsQuery || command == kkm::kNameQuery ||
           command == kkm::kBarcodeQuery || command == kkm::kItemReport ||
           command == kkm::kShortReport;
}

bool SettingIsOne(const char *key) {
    char value[8];
    return kkm_setting(key, value, sizeof value) == 1 && std::strcmp(value, "1") == 0;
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
    g_fast.fresh = false;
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

// The register's query or report is in while the link polls: the tick's step on it, now, as the
// tick would have taken it after its read (both queues flushed, the retry count cleared).
void TakeOnline(TBlock &b, size_t length) {
    LibraryState &l = Lib();
    kkmtrace::ReadLast(l.openPort, b.frame, length, g_fast.held);
    Forget();
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    b.line.Flush(b.commId, KKM_COM_RX_QUEUE);
    b.retryCount = 0;
    l.inTick = true;
    if (TellAnswered(b)) ServeOnline(b);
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
    g_fast.fresh = true;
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
    if (b.frame[1] == kkm::kAck && g_fast.enabled && Loading()) {
        TakeAck(b, length);
        return;
    }
    if (IsOnline(b.frame[1]) && g_fast.answers && Polling()) {
        TakeOnline(b, length);
        return;
    }
    // Any other frame: the tick serves it, at its own time, as if it had read it then.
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
    if (b == nullptr || b != g_fast.watched || b->commId != handle || l.hostWindow == 0 ||
        !Watching() || g_fast.heldWhole) {
        Disarm();
        return;
    }
    ReadPiece(*b);
}

}  // namespace

void FastSendStart() {
    Disarm();
    Forget();
    g_fast.enabled = SettingIsOne("FAST_SEND");
    g_fast.answers = SettingIsOne("FAST_ANSWER");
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
    if (b == nullptr || b->commId < 0 || l.hostWindow == 0 || !Watching()) {
        Disarm();
        Forget();
        return;
    }
    if (g_fast.heldWhole) {
        Disarm();
        return;
    }
    Arm(*b);
    if (g_fast.watch != 0 && b->heldStart) {
        // The tick kept the beginning of a frame: its rest is read here as it comes.
        g_fast.held = static_cast<size_t>(b->rxCount);
        g_fast.fresh = false;
        b->heldStart = false;
        b->rxCount = 0;
    }
}

bool FastSendHolds() {
    // A whole frame waits for the tick while its mode is on; the beginning of one always, since
    // the tick reads its rest (a transfer may have begun since).
    return g_fast.held > 0 && (Watching() || !g_fast.heldWhole);
}

bool FastSendReceive(TBlock &b) {
    size_t count = g_fast.held;
    const bool whole = g_fast.heldWhole;
    bool fresh = g_fast.fresh;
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
            fresh = true;
        }
    }
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    if (!whole && fresh && kkm::FrameBegun(b.frame, count)) {
        // Still arriving: kept for the next tick, as the tick keeps what it falls into.
        b.rxCount = static_cast<int16_t>(count);
        b.heldStart = true;
        return false;
    }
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
