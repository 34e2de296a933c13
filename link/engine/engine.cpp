// The link object, the library state and the exchange tick.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "kkm_protocol.h"
#include "kkm_trace.h"
#include "kkmplatform.h"

namespace kkmlink {
namespace {

LibraryState g_lib;

constexpr size_t kItemFrame = kkm::kBaseItemLength;
constexpr size_t kAckFrame = kkm::kMinFrameLength;  // an Ack carries no payload
constexpr size_t kBaseItemPayload = kItemFrame - kkm::kMinFrameLength;
constexpr size_t kLoadPayload = kkm::kLoadNumber + 2;  // a goods block or a name, and N
constexpr size_t kPayloadRoom = kFrameSize - kPayload;

static_assert(kPayload == kkm::kHeaderSize);
static_assert(kkm::kGoodsTransferSize == kkm::kLoadNumber && kkm::kNameSize == kkm::kLoadNumber);

// The public header is plain C and repeats the codec's block layout as macros: they must agree.
static_assert(KKM_LINK_BLOCK_SIZE == kBaseItemPayload);
static_assert(KKM_GT_BARCODE == kkm::kGtBarcode);
static_assert(KKM_GT_PRICE == kkm::kGtPrice);
static_assert(KKM_GT_QUANTITY == kkm::kGtQuantity);
static_assert(KKM_GT_FLAGS == kkm::kGtFlags);
static_assert(KKM_GT_GROUP == kkm::kGtGroup);
static_assert(KKM_GT_SECTION == kkm::kGtSection);
static_assert(KKM_GT_SIZE == kkm::kGoodsTransferSize);
static_assert(KKM_GT_PIECE_GOODS == kkm::kPieceGoods);
static_assert(KKM_BARCODE_SIZE == kkm::kBarcodeSize);
static_assert(KKM_NAME_SIZE == kkm::kNameSize);
static_assert(KKM_NO_ITEM == kkm::kNoItem);
static_assert(KKM_BI_NUMBER == kkm::kBiNumber);
static_assert(KKM_BI_NAME == kkm::kBiName);
static_assert(KKM_BI_GOODS == kkm::kBiGoods);
static_assert(KKM_BI_BARCODE == kkm::kBiGoods + kkm::kGtBarcode);
static_assert(KKM_BI_PRICE == kkm::kBiGoods + kkm::kGtPrice);
static_assert(KKM_BI_QUANTITY == kkm::kBiGoods + kkm::kGtQuantity);
static_assert(KKM_BI_FLAGS == kkm::kBiGoods + kkm::kGtFlags);
static_assert(KKM_BI_GROUP == kkm::kBiGoods + kkm::kGtGroup);
static_assert(KKM_BI_SECTION == kkm::kBiGoods + kkm::kGtSection);
static_assert(KKM_BI_SIZE == kBaseItemPayload);
static_assert(KKM_IR_KIND == kkm::kIrKind);
static_assert(KKM_IR_SECTION == kkm::kIrSection);
static_assert(KKM_IR_CODE == kkm::kIrCode);
static_assert(KKM_IR_PRICE == kkm::kIrPrice);
static_assert(KKM_IR_QUANTITY == kkm::kIrQuantity);
static_assert(KKM_SR_KIND == kkm::kSrKind);
static_assert(KKM_SR_VALUE == kkm::kSrValue);
static_assert(KKM_NO_MACHINE == kkm::kNoMachine);

// The payload of the frame buffer between line and host order, by the codec's layout of
// `command`. The buffer always has room for any payload.
void PayloadToHost(TBlock &b, uint8_t command) {
    kkm::PayloadToHost(command, b.frame + kPayload, kPayloadRoom);
}

void PayloadToLine(TBlock &b, uint8_t command) {
    kkm::PayloadToLine(command, b.frame + kPayload, kPayloadRoom);
}

void PortName(int16_t port, char *out, size_t size) {
    std::snprintf(out, size, "COM%d", port);
}

// A barcode goes out as at most 13 characters: whatever follows its terminator is cleared.
void TrimBarcode(uint8_t *barcode) {
    const void *end = std::memchr(barcode, 0, kkm::kBarcodeSize);
    if (end != nullptr) {
        const size_t len = static_cast<const uint8_t *>(end) - barcode;
        std::memset(barcode + len, 0, kkm::kBarcodeSize - len);
    }
}

int32_t LinkNotify(uint32_t code, intptr_t lParam) {
    int32_t answer = 0;
    if (kkm_send_message(g_lib.hostWindow, KKM_LINK_NOTIFY, code, lParam, &answer) == 0) {
        return 0;  // not delivered: the host said nothing, which is "no"
    }
    return answer;
}

int32_t NotifyBlock(TBlock &b, uint32_t code) {
    return LinkNotify(code, reinterpret_cast<intptr_t>(b.frame + kPayload));
}

// A handler that stopped or replaced the link leaves the tick nothing to work on.
bool LinkGone(const TBlock &b) {
    return g_lib.link != &b;
}

bool InTable(const TBlock &b, uint32_t machine) {
    for (const uint32_t m : b.machines) {
        if (m == machine) return true;
    }
    return false;
}

bool AnyRegister(const TBlock &b) {
    for (const uint32_t machine : b.machines) {
        if (machine != kkm::kNoMachine) return true;
    }
    return false;
}

// Notes taken from the port a tick at most: as many as it holds.
constexpr int kNotesPerTick = 8;

// After the tick's read: what the port had to say goes to the trace, and what the line has
// become beyond gone and back (NotifyLineState) to the host.
void TellLine(TBlock &b) {
    if (b.commId < 0) return;
    char note[256];
    for (int i = 0; i < kNotesPerTick && b.line.TakeNote(b.commId, note, sizeof note) >= 0; ++i) {
        kkmtrace::Note(g_lib.openPort, note);
    }
    KkmComLine line{};
    const bool known = b.line.Line(b.commId, &line) == 1;
    std::vector<int32_t> tell;
    // Silence is counted while the link polls: a transfer that hears nothing ends as failed.
    const bool polling = g_lib.state == State::Idle && AnyRegister(b);
    b.lineWatch.Step(b.lineGone, known ? &line : nullptr, polling, &tell);
    for (const int32_t state : tell) {
        if (state == KKM_LINE_GONE || state == KKM_LINE_BACK) continue;
        LinkNotify(NotifyLineDetail, state);
        if (LinkGone(b)) return;
    }
}

// N of a load, as the host sees it: the sign extension of the low 16 bits of itemIndex.
uint32_t LoadNumber() {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(g_lib.itemIndex)));
}

bool IsWholeAck(const uint8_t *bytes, size_t available) {
    return available >= kAckFrame && bytes[0] == kAckFrame && bytes[1] == kkm::kAck &&
           kkm::ByteSum(bytes, kAckFrame) == 0;
}

enum class Front { Partial, Item, Ack, Slipped };

// What the bytes at the front of a stream being received begin with.
Front ClassifyFront(const uint8_t *bytes, size_t available) {
    auto begins = [&](size_t length, uint8_t command) {
        return bytes[0] == length && (available < 2 || bytes[1] == command);
    };
    if (begins(kItemFrame, kkm::kBaseItem)) {
        return available < kItemFrame ? Front::Partial : Front::Item;
    }
    if (begins(kAckFrame, kkm::kAck)) {
        if (available < kAckFrame) {
            return Front::Partial;
        }
        return IsWholeAck(bytes, available) ? Front::Ack : Front::Slipped;
    }
    return Front::Slipped;
}

// Before the first item of an attempt, the line may still carry the rest of the frame that was
// going out when the BaseRequest arrived: at most 57 bytes before the stream begins. Drops them
// when a BaseItem or an Ack (whole and good, or the beginning of one) follows.
bool SkipLeadingTail(TBlock &b) {
    const size_t held = static_cast<size_t>(b.rxCount);
    for (size_t k = 1; k < kItemFrame && k < held; ++k) {
        const uint8_t *at = b.frame + k;
        const Front f = ClassifyFront(at, held - k);
        const bool plausible =
            f == Front::Partial || f == Front::Ack ||
            (f == Front::Item && kkm::CheckStreamItem(at, held - k, b.machines[b.current]));
        if (plausible) {
            kkmtrace::Dropped(g_lib.openPort, b.frame, k, kkmtrace::Reason::BeforeStream);
            std::memmove(b.frame, at, held - k);
            b.rxCount = static_cast<int16_t>(held - k);
            return true;
        }
    }
    return false;
}

// lParam of NotifyProgress and NotifyTransferFailed: the item number over the phase.
intptr_t PhaseAndItem(uint32_t phase) {
    const uint32_t value =
        (static_cast<uint32_t>(static_cast<uint16_t>(g_lib.itemIndex)) << 16) | phase;
    return static_cast<intptr_t>(static_cast<int32_t>(value));
}

// Ends a transfer that cannot succeed: the host hears that it failed and how far it came, then
// the usual end of a transfer. A handler that already ended it (a toggle) is not ended twice.
void FailTransfer(uint32_t phase, State during) {
    g_lib.requestOut = false;
    LinkNotify(NotifyTransferFailed, PhaseAndItem(phase));
    if (g_lib.state == during) {
        EnterState(State::Idle);
    }
}

// A bad frame in the stream: the base is asked for again from the start, unless this receive has
// been restarted as often as it may be; a stream that goes bad every time would restart forever.
void BeginRestart() {
    if (g_lib.receiveRestarts >= KKM_RECEIVE_RESTART_LIMIT) {
        FailTransfer(KKM_PHASE_RECEIVE, State::Receive);
        return;
    }
    ++g_lib.receiveRestarts;
    if (!g_lib.awaitingFirstItem) {
        g_lib.restartFrom = g_lib.attemptFirstItem;
    }
    g_lib.state = State::ReceiveRestart;  // no notification: the restart tick reports it
    g_lib.requestOut = false;             // what still arrives belongs to the broken attempt
}

// The stream fell silent (or its line hung up, which reads the same). The register streams its
// whole base, items 0 to 1000: silence after item 1000 ends it whole, silence before is a cut.
void EndSilentStream() {
    if (g_lib.awaitingFirstItem || g_lib.itemIndex < kLastItem) {
        FailTransfer(KKM_PHASE_RECEIVE, State::Receive);
        return;
    }
    EnterState(State::Idle);
}

void StateStep(TBlock &b);

// GoodsLoad of item itemIndex, after asking the host for its goods block.
void LoadGoodsStep(TBlock &b) {
    if (++b.retryCount > kRetryLimit) {
        FailTransfer(KKM_PHASE_SEND, State::SendGoods);  // the register stopped answering
        return;
    }
    b.current = TransferSlot();
    uint8_t *p = b.frame + kPayload;
    kkm::Store32LE(p, LoadNumber());
    const int32_t answer = NotifyBlock(b, NotifyLoadGoods);
    if (LinkGone(b) || g_lib.state != State::SendGoods) {
        return;  // stopped, or the load ended from the handler: nothing goes out
    }
    if (answer != 1) {
        std::memset(p, kkm::kNoItem, kLoadPayload);
    }
    kkm::Store16LE(p + kkm::kLoadNumber, static_cast<uint16_t>(g_lib.itemIndex));
    TrimBarcode(p + kkm::kGtBarcode);
    KeepLoadedGoods(p);
    PayloadToLine(b, kkm::kGoodsLoad);
    SendFrame(b, kkm::kGoodsLoad);
    g_lib.skipTicks = 1;
    g_lib.requestOut = true;
}

// The register took the goods block: NameLoad of the same item.
void LoadNameStep(TBlock &b) {
    uint8_t *p = b.frame + kPayload;
    kkm::Store32LE(p, LoadNumber());
    const int32_t answer = NotifyBlock(b, NotifyLoadName);
    if (LinkGone(b) || g_lib.state != State::SendGoods) {
        return;
    }
    if (answer != 1) {
        std::memset(p, kkm::kNoItem, kLoadPayload);
    }
    kkm::Store16LE(p + kkm::kLoadNumber, static_cast<uint16_t>(g_lib.itemIndex));
    KeepLoadedName(p);
    PayloadToLine(b, kkm::kNameLoad);  // the name to code page 866, N to line order
    SendFrame(b, kkm::kNameLoad);
    g_lib.skipTicks = 1;
    g_lib.state = State::SendName;
}

// The register took the name. Returns true when the tick goes on to load the next item.
bool NextItemStep(TBlock &b) {
    if (!ReportLoaded(b)) {
        return false;
    }
    if (!AdvanceLoad()) {
        EnterState(State::Idle);  // the last item chosen is in
        return false;
    }
    EnterState(State::SendName);
    if (LinkGone(b)) {
        return false;
    }
    if (g_lib.itemIndex > kLastItem) {
        EnterState(State::Idle);
        return false;
    }
    return true;
}

void ServeGoodsQuery(TBlock &b) {
    uint8_t *p = b.frame + kPayload;
    PayloadToHost(b, kkm::kGoodsQuery);
    const int32_t answer = NotifyBlock(b, NotifyGoodsQuery);
    if (LinkGone(b)) {
        return;
    }
    if (answer != 1) {
        p[kkm::kGtBarcode] = kkm::kNoItem;
    }
    TrimBarcode(p + kkm::kGtBarcode);
    PayloadToLine(b, kkm::kGoodsReply);
    SendFrame(b, kkm::kGoodsReply);
}

void ServeNameQuery(TBlock &b) {
    uint8_t *p = b.frame + kPayload;
    PayloadToHost(b, kkm::kNameQuery);
    const int32_t answer = NotifyBlock(b, NotifyNameQuery);
    if (LinkGone(b) || answer != 1) {
        return;
    }
    // At most 23 characters and a 0 byte; the rest of the field is cleared.
    const void *end = std::memchr(p, 0, kkm::kNameSize - 1);
    const size_t len = end != nullptr ? static_cast<const uint8_t *>(end) - p : kkm::kNameSize - 1;
    std::memset(p + len, 0, kkm::kNameSize - len);
    PayloadToLine(b, kkm::kNameReply);
    SendFrame(b, kkm::kNameReply);
}

// The register that sent a report, for the host's journal: the frame's own MachineNumber, after
// the payload.
void PutReportRegister(TBlock &b) {
    kkm::Store32LE(b.frame + kPayload + KKM_REPORT_REGISTER, kkm::Load32BE(b.frame + 2));
}

void ServeItemReport(TBlock &b) {
    PayloadToHost(b, kkm::kItemReport);
    PutReportRegister(b);
    const int32_t answer = NotifyBlock(b, NotifyItemReport);
    if (!LinkGone(b) && answer == 1) {
        SendFrame(b, kkm::kAck);
    }
}

void ServeShortReport(TBlock &b) {
    PayloadToHost(b, kkm::kShortReport);
    PutReportRegister(b);
    const int32_t answer = NotifyBlock(b, NotifyShortReport);
    if (!LinkGone(b) && answer == 1) {
        SendFrame(b, kkm::kAck);
    }
}

void ServeBarcodeQuery(TBlock &b) {
    const int32_t answer = NotifyBlock(b, NotifyBarcodeQuery);
    if (LinkGone(b) || answer != 1) {
        return;
    }
    PayloadToLine(b, kkm::kCodeReply);
    SendFrame(b, kkm::kCodeReply);
}

enum class FirstItem { Take, Stale, Undecided };

uint16_t ItemNumber(const uint8_t *frame) {
    return kkm::Load16BE(frame + kPayload + kkm::kBiNumber);
}

// What the good BaseItem at the front of the stream is to a receive that was restarted and has
// taken no item of its new attempt yet. While the restart's BaseRequest crosses the line the
// register may finish one more item of the broken stream; then the new stream begins where the
// register's base begins, which is where an earlier attempt began. A stream goes up by item
// number, so an item above that is the broken stream's. Where no attempt took an item, the item
// behind tells: one that does not come later begins the new stream.
FirstItem JudgeFirstItem(const TBlock &b) {
    if (!g_lib.awaitingFirstItem || g_lib.receiveRestarts == 0) {
        return FirstItem::Take;
    }
    const uint16_t number = ItemNumber(b.frame);
    if (g_lib.restartFrom >= 0) {
        return number <= g_lib.restartFrom ? FirstItem::Take : FirstItem::Stale;
    }
    const size_t behind = static_cast<size_t>(b.rxCount) - kItemFrame;
    if (behind == 0) {
        return FirstItem::Undecided;
    }
    const uint8_t *next = b.frame + kItemFrame;
    switch (ClassifyFront(next, behind)) {
        case Front::Partial:
            return FirstItem::Undecided;
        case Front::Ack:
            return FirstItem::Take;  // the whole new stream is this item
        case Front::Item:
            if (kkm::CheckStreamItem(next, behind, b.machines[b.current])) {
                return ItemNumber(next) <= number ? FirstItem::Stale : FirstItem::Take;
            }
            return FirstItem::Stale;  // the attempt breaks at the next frame: nothing of it counts
        case Front::Slipped:
            return FirstItem::Stale;
    }
    return FirstItem::Stale;
}

// Hands the good BaseItem frames at the front of the stream to the host, one by one.
void StreamLoop(TBlock &b) {
    while (b.rxCount >= static_cast<int16_t>(kItemFrame)) {
        if (!kkm::CheckStreamItem(b.frame, static_cast<size_t>(b.rxCount), b.machines[b.current])) {
            kkmtrace::RefusedStreamItem(g_lib.openPort, b.frame, static_cast<size_t>(b.rxCount),
                                        b.machines[b.current]);
            BeginRestart();
            return;
        }
        const FirstItem first = JudgeFirstItem(b);
        if (first == FirstItem::Undecided) {
            return;  // the next bytes tell
        }
        if (first == FirstItem::Stale) {
            kkmtrace::Dropped(g_lib.openPort, b.frame, kItemFrame, kkmtrace::Reason::BeforeStream);
            b.rxCount = static_cast<int16_t>(b.rxCount - kItemFrame);
            std::memmove(b.frame, b.frame + kItemFrame, static_cast<size_t>(b.rxCount));
            continue;
        }
        kkmtrace::Read(g_lib.openPort, b.frame, kItemFrame);
        uint8_t *p = b.frame + kPayload;
        PayloadToHost(b, kkm::kBaseItem);
        g_lib.itemIndex = kkm::Load16LE(p + kkm::kBiNumber);
        EnterState(State::Receive);
        if (LinkGone(b)) {
            return;
        }
        if (g_lib.awaitingFirstItem) {
            g_lib.awaitingFirstItem = false;
            g_lib.attemptFirstItem = g_lib.itemIndex;
        }
        NotifyBlock(b, NotifyBaseItem);
        if (LinkGone(b) || g_lib.state != State::Receive) {
            return;  // the host ended the receive from its handler
        }
        b.rxCount = static_cast<int16_t>(b.rxCount - kItemFrame);
        std::memmove(b.frame, b.frame + kItemFrame, static_cast<size_t>(b.rxCount));
    }
    // An Ack right after the last item ends the base now; left here, the next silent tick would
    // drop it and the receive would end only after the retry limit.
    if (b.rxCount > 0 && IsWholeAck(b.frame, static_cast<size_t>(b.rxCount))) {
        kkmtrace::ReadLast(g_lib.openPort, b.frame, kAckFrame, static_cast<size_t>(b.rxCount));
        EnterState(State::Idle);
        if (!LinkGone(b)) {
            StateStep(b);
        }
    }
}

// The bytes read while receiving (state Receive).
// An Ack at the front of a restarted attempt that has taken no item yet ends the broken stream,
// not the new one, when the broken stream's tail came just before it or a BaseItem follows it:
// the register finished the stream it was sending while the restart's BaseRequest crossed the
// line. Dropped, so that the new stream behind it is received.
bool DropBrokenStreamsAck(TBlock &b, bool tailDropped) {
    if (!g_lib.awaitingFirstItem || g_lib.receiveRestarts == 0) {
        return false;
    }
    const size_t behind = static_cast<size_t>(b.rxCount) - kAckFrame;
    const uint8_t *next = b.frame + kAckFrame;
    const bool itemFollows =
        behind > 0 && next[0] == kItemFrame && (behind < 2 || next[1] == kkm::kBaseItem);
    if (!tailDropped && !itemFollows) {
        return false;
    }
    kkmtrace::Dropped(g_lib.openPort, b.frame, kAckFrame, kkmtrace::Reason::BeforeStream);
    std::memmove(b.frame, next, behind);
    b.rxCount = static_cast<int16_t>(behind);
    return true;
}

void ServeStream(TBlock &b) {
    Front front = ClassifyFront(b.frame, static_cast<size_t>(b.rxCount));
    bool tailDropped = false;
    if (front == Front::Slipped && g_lib.awaitingFirstItem && SkipLeadingTail(b)) {
        tailDropped = true;
        front = ClassifyFront(b.frame, static_cast<size_t>(b.rxCount));
    }
    if (front == Front::Ack && DropBrokenStreamsAck(b, tailDropped)) {
        if (b.rxCount == 0) {
            return;  // the new stream is still on its way
        }
        front = ClassifyFront(b.frame, static_cast<size_t>(b.rxCount));
    }
    switch (front) {
        case Front::Partial:
            return;  // the rest of the frame is still on its way
        case Front::Item:
            StreamLoop(b);
            return;
        case Front::Ack:
            kkmtrace::ReadLast(g_lib.openPort, b.frame, kAckFrame, static_cast<size_t>(b.rxCount));
            EnterState(State::Idle);
            if (!LinkGone(b)) {
                StateStep(b);
            }
            return;
        case Front::Slipped:
            // Neither a BaseItem nor an Ack: the stream has lost its frame boundaries.
            kkmtrace::Dropped(g_lib.openPort, b.frame, static_cast<size_t>(b.rxCount),
                              kkmtrace::Reason::Unframed);
            BeginRestart();
            return;
    }
}

// Step 6 of the tick: what the state sends.
void StateStep(TBlock &b) {
    switch (g_lib.state) {
        case State::Idle:
            std::memset(b.frame, 0, kFrameSize);
            if (b.commId >= 0) {
                b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
                b.line.Flush(b.commId, KKM_COM_RX_QUEUE);
            }
            SendFrame(b, kkm::kPoll);
            return;
        case State::SendName:
            g_lib.state = State::SendGoods;
            [[fallthrough]];
        case State::SendGoods:
            LoadGoodsStep(b);
            return;
        case State::Receive:
            if (++b.retryCount > kRetryLimit) {
                EndSilentStream();
            }
            return;
        case State::ReceiveRestart:
        case State::ReceiveStart: {
            const bool restart = g_lib.state == State::ReceiveRestart;
            if (!restart) {
                g_lib.receiveRestarts = 0;  // a new receive
                g_lib.restartFrom = -1;
            }
            g_lib.skipTicks = 3;
            b.current = TransferSlot();
            g_lib.itemIndex = 0;
            SendFrame(b, kkm::kBaseRequest);
            g_lib.requestOut = true;
            g_lib.awaitingFirstItem = true;
            if (restart) {
                LinkNotify(NotifyReceiveRestart, 0);
                if (LinkGone(b)) {
                    return;
                }
            }
            EnterState(State::Receive);
            return;
        }
        default:
            return;
    }
}

void TickBody(TBlock &b) {
    if (g_lib.state != State::Idle && g_lib.skipTicks > 0) {
        --g_lib.skipTicks;
        return;
    }
    const bool receiving = g_lib.state == State::Receive;
    const bool got = FastSendHolds() ? FastSendReceive(b) : ReceiveFrame(b, receiving);
    if (b.lineGone != g_lib.lineGoneTold) {
        g_lib.lineGoneTold = b.lineGone;
        LinkNotify(NotifyLineState, b.lineGone ? KKM_LINE_GONE : KKM_LINE_BACK);
        if (LinkGone(b)) {
            return;
        }
    }
    TellLine(b);
    if (LinkGone(b)) {
        return;
    }
    if (b.lineGone && g_lib.state != State::Idle) {
        // The device or the connection has gone: what came so far may be part of a base only.
        const bool sending = g_lib.state == State::SendGoods || g_lib.state == State::SendName;
        FailTransfer(sending ? KKM_PHASE_SEND : KKM_PHASE_RECEIVE, g_lib.state);
        return;
    }
    if (b.heldStart) {
        return;  // the rest of an answer is on its way: nothing goes out over it
    }
    if (got && receiving) {
        ServeStream(b);
        return;
    }
    if (got && g_lib.state == State::Idle && !TellAnswered(b)) {
        return;
    }
    if (got && ServeOnline(b)) {
        return;
    }
    if (got) {
        switch (b.frame[1]) {
            case kkm::kCodeReply:
            case kkm::kGoodsLoad:
                return;
            case kkm::kBaseItem:
                return;  // only a receive takes base items
            case kkm::kAck:
                if (g_lib.state != State::Idle && !g_lib.requestOut) {
                    break;  // answers a frame sent before this transfer began: the state steps on
                }
                if (g_lib.state == State::SendGoods) {
                    LoadNameStep(b);
                    return;
                }
                if (g_lib.state == State::SendName) {
                    if (!NextItemStep(b)) {
                        return;
                    }
                    break;
                }
                EnterState(State::Idle);
                if (LinkGone(b)) {
                    return;
                }
                break;
            default:
                break;
        }
    }
    if (!got && g_lib.state == State::Idle) {
        NextMachine(b);
    }
    StateStep(b);
}

}  // namespace

LibraryState &Lib() {
    return g_lib;
}

bool TellAnswered(TBlock &b) {
    const uint32_t machine = kkm::Load32BE(b.frame + 2);
    if (machine == kkm::kNoMachine || !InTable(b, machine)) return true;
    LinkNotify(NotifyRegisterAnswered, static_cast<intptr_t>(machine));
    return !LinkGone(b);
}

bool ServeOnline(TBlock &b) {
    switch (b.frame[1]) {
        case kkm::kGoodsQuery:
            ServeGoodsQuery(b);
            return true;
        case kkm::kNameQuery:
            ServeNameQuery(b);
            return true;
        case kkm::kItemReport:
            ServeItemReport(b);
            return true;
        case kkm::kShortReport:
            ServeShortReport(b);
            return true;
        case kkm::kBarcodeQuery:
            ServeBarcodeQuery(b);
            return true;
        default:
            return false;
    }
}

void LoadAckStep(TBlock &b) {
    if (g_lib.state == State::SendGoods) {
        LoadNameStep(b);
    } else if (g_lib.state == State::SendName && NextItemStep(b)) {
        StateStep(b);
    }
}

TBlock::TBlock(int16_t port, LinePort &l) : cmdPtr(frame + 1), line(l) {
    for (uint32_t &m : machines) {
        m = kkm::kNoMachine;
    }
    char name[16];
    PortName(port, name, sizeof name);
    kkmtrace::Start("kkmlink");
    g_lib.openPort = -1;
    const int32_t handle = line.Open(name, kQueueSize, kQueueSize);
    if (handle < 0) {
        return;
    }
    if (handle > INT16_MAX) {  // does not fit the handle field
        line.Close(handle);
        return;
    }
    commId = static_cast<int16_t>(handle);
    char mode[32];
    std::snprintf(mode, sizeof mode, "%s:19200,n,8,1", name);
    line.SetMode(commId, mode);  // a port that takes no settings still carries the frames
    g_lib.openPort = port;
}

TBlock::~TBlock() {
    if (commId >= 0) {
        line.Close(commId);
        commId = -1;
    }
}

void StopLink() {
    LibraryState &l = g_lib;
    if (l.timerId != 0) {
        kkm_kill_timer(l.timerId);
    }
    if (l.link != nullptr) {
        FastSendStop(*l.link);
    }
    if (l.link != nullptr && l.link->commId >= 0) {
        l.link->line.Flush(l.link->commId, KKM_COM_TX_QUEUE);
        l.link->line.Flush(l.link->commId, KKM_COM_RX_QUEUE);
        l.link->line.Close(l.link->commId);
        l.link->commId = -1;
    }
    l.timerId = 0;
    kkmtrace::Flush();
    TBlock *old = l.link;
    l.link = nullptr;
    if (old != nullptr) {
        l.openPort = -1;
        if (l.inTick) {
            // Stopped from a handler inside a tick, which still holds the object: freed when the
            // tick ends, with every other link stopped in the same tick.
            old->nextRetired = l.retired;
            l.retired = old;
        } else {
            delete old;
        }
    }
}

void StopLinkAtUnload() {
    // At process exit the host thread's platform state (its timers and its windows) is gone
    // before static objects are destroyed, and its timer with it. The host window still being
    // alive is what says the timer is still there to be stopped.
    if (g_lib.timerId != 0 && kkm_is_window(g_lib.hostWindow) == 0) {
        g_lib.timerId = 0;
    }
    StopLink();
}

void SendFrame(TBlock &b, uint8_t command) {
    if (b.commId < 0) {
        return;
    }
    const size_t n = kkm::BuildFrame(b.frame, kFrameSize, command, b.machines[b.current]);
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    b.line.Flush(b.commId, KKM_COM_RX_QUEUE);
    b.line.Write(b.commId, b.frame, static_cast<uint32_t>(n));
    kkmtrace::Written(g_lib.openPort, b.frame, n);
}

void EnterState(State s) {
    uint32_t phase = KKM_PHASE_IDLE;
    if (s == State::SendGoods || s == State::SendName) {
        phase = KKM_PHASE_SEND;
    } else if (s == State::Receive || s == State::ReceiveRestart || s == State::ReceiveStart) {
        phase = KKM_PHASE_RECEIVE;
    }
    g_lib.state = s;
    if (s == State::Idle) {
        // A skip holds off a transfer's next step. A transfer that ended between ticks (its last
        // Ack taken by the fast send) leaves none for the next transfer's first tick.
        g_lib.skipTicks = 0;
    }
    LinkNotify(NotifyProgress, PhaseAndItem(phase));
}

bool ReceiveFrame(TBlock &b, bool accumulate) {
    if (b.commId < 0) {
        return false;
    }
    b.line.ClearError(b.commId);
    // The beginning of a frame kept by the tick before is read on, like a receive's stream.
    const bool resume = !accumulate && b.heldStart;
    b.heldStart = false;
    if (!(accumulate || resume) || b.rxCount < 0 || b.rxCount > kReadLimit) {
        b.rxCount = 0;
    }
    const int32_t room = kReadLimit - b.rxCount;
    int32_t n =
        room > 0 ? b.line.Read(b.commId, b.frame + b.rxCount, static_cast<uint32_t>(room)) : 0;
    b.lineGone = n < 0;
    if (n < 0 || n > room) {
        n = 0;  // a device that has gone reads as silence
    }
    if (n == 0) {
        kkmtrace::Dropped(g_lib.openPort, b.frame, static_cast<size_t>(b.rxCount),
                          kkmtrace::Reason::Incomplete);
        b.rxCount = 0;  // a tick without bytes drops a partial frame
    } else {
        b.rxCount = static_cast<int16_t>(b.rxCount + n);
    }
    b.line.Flush(b.commId, KKM_COM_TX_QUEUE);
    // An answer the tick fell into (a device server or a relay may deliver it in pieces, late):
    // kept for the next tick, and what is still queued is its rest.
    b.heldStart = !accumulate && kkm::FrameBegun(b.frame, static_cast<size_t>(b.rxCount));
    if (!accumulate && !b.heldStart) {
        // Outside a receive only the newest answer counts. While receiving, what is still
        // queued is the rest of the stream and stays for the next tick.
        b.line.Flush(b.commId, KKM_COM_RX_QUEUE);
    }
    if (b.rxCount == 0 || b.heldStart) {
        return false;
    }
    if (accumulate) {
        b.retryCount = 0;
        return true;
    }
    const int16_t count = b.rxCount;
    b.rxCount = 0;
    if (kkm::CheckFrame(b.frame, static_cast<size_t>(count))) {
        kkmtrace::Read(g_lib.openPort, b.frame, static_cast<size_t>(count));
        b.retryCount = 0;
        return true;
    }
    kkmtrace::Refused(g_lib.openPort, b.frame, static_cast<size_t>(count),
                      static_cast<size_t>(count), kkmtrace::kCheckFrameRules);
    return false;
}

void NextMachine(TBlock &b) {
    const int start = (b.current >= 0 && b.current < kSlots) ? b.current : 0;
    for (int k = 1; k < kSlots; ++k) {
        const int slot = (start + k) % kSlots;
        if (b.machines[slot] != kkm::kNoMachine) {
            b.current = static_cast<int16_t>(slot);
            return;
        }
    }
}

void Tick() {
    LibraryState &l = g_lib;
    if (l.hostWindow == 0 || l.link == nullptr || l.inTick) {
        return;
    }
    l.inTick = true;
    TickBody(*l.link);
    l.inTick = false;
    FreeRetired();
    FastSendAfterTick();
}

void FreeRetired() {
    LibraryState &l = g_lib;
    while (l.retired != nullptr) {
        TBlock *next = l.retired->nextRetired;
        delete l.retired;
        l.retired = next;
    }
}

int32_t HostNotify(uint32_t code, intptr_t lParam) {
    return LinkNotify(code, lParam);
}

void TimerThunk(void *, uint32_t) {
    Tick();
}

}  // namespace kkmlink
