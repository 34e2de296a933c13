// The inside of kkmlink: the line seam, the link object and the library state.
// Not installed; tests include it to drive the engine tick by tick against a fake line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "line_watch.h"

namespace kkmlink {

// The operations the engine needs of a serial line. The default goes to kkm_com_*; a test
// installs its own. Results as in kkmplatform.h: a handle or -1; a byte count or -1; 1 or 0.
class LinePort {
  public:
    virtual ~LinePort() = default;
    virtual int32_t Open(const char *name, uint32_t rxQueue, uint32_t txQueue) = 0;
    virtual int SetMode(int32_t handle, const char *mode) = 0;
    // What has already arrived, at most n bytes; never waits.
    virtual int32_t Read(int32_t handle, uint8_t *buffer, uint32_t n) = 0;
    virtual int32_t Write(int32_t handle, const uint8_t *buffer, uint32_t n) = 0;
    virtual int Flush(int32_t handle, int queue) = 0;  // KKM_COM_TX_QUEUE / KKM_COM_RX_QUEUE
    virtual int ClearError(int32_t handle) = 0;
    virtual int Close(int32_t handle) = 0;
    // Calls proc from the thread's loop while bytes wait to be read (kkm_com_watch). A watch
    // id, or 0 where the line cannot be watched: the fast send then keeps the tick's pace.
    virtual uint32_t Watch(int32_t handle, KkmPortProc proc, void *context) {
        (void)handle, (void)proc, (void)context;
        return 0;
    }
    virtual int Unwatch(uint32_t watchId) {
        (void)watchId;
        return 0;
    }
    // How the line stands (kkm_com_line): 1, or 0 where the line cannot say.
    virtual int Line(int32_t handle, KkmComLine *line) {
        (void)handle, (void)line;
        return 0;
    }
    // The port's oldest note for the trace (kkm_com_take_note); -1 when there is none.
    virtual int32_t TakeNote(int32_t handle, char *text, size_t size) {
        (void)handle, (void)text, (void)size;
        return -1;
    }
};

// Installs the line used from now on (nullptr: the platform's ports). Returns the previous one.
// Install it while no link runs: a link keeps talking to the line it was opened on.
LinePort *SetLinePort(LinePort *port);
LinePort &DefaultLinePort();
LinePort &CurrentLinePort();

// The transfer state of the link: polling, loading the base into a register (its goods block,
// then its name), or receiving a register's base (started, running, asked for again).
enum class State : uint16_t {
    Idle = 0,
    SendGoods = 1,
    SendName = 2,
    Receive = 3,
    ReceiveRestart = 4,
    ReceiveStart = 5,
};

constexpr int kSlots = KKM_MACHINE_SLOTS;
constexpr int kTickMs = 50;
constexpr int kRetryLimit = 50;
constexpr int kLastItem = 1000;
constexpr size_t kFrameSize = 507;
constexpr size_t kPayload = 7;       // the payload area: LinkNotify blocks live here
constexpr int16_t kReadLimit = 500;  // bytes held from the line, at most
constexpr uint32_t kQueueSize = 1024;
// Ticks in a row that poll a register and bring nothing before the line is told as silent: 2 s.
constexpr uint32_t kSilentTicks = 40;

// The link object: one open port, the register table and the one frame buffer.
class TBlock {
  public:
    TBlock(int16_t port, LinePort &line);
    virtual ~TBlock();
    TBlock(const TBlock &) = delete;
    TBlock &operator=(const TBlock &) = delete;

    int16_t commId = -1;
    int16_t retryCount = 0;
    int16_t rxCount = 0;
    uint8_t *cmdPtr;  // byte 1 of frame
    uint32_t machines[kSlots];
    int16_t current = 0;
    uint8_t frame[kFrameSize] = {};
    // Outside a receive: the rxCount bytes at the front of frame are the beginning of a frame
    // that was still arriving when the tick read the line; the next tick reads its rest.
    bool heldStart = false;
    bool lineGone = false;  // the last read found the device, or the connection, gone
    kkmtrace::LineWatch lineWatch{kSilentTicks};  // what the host is told beyond gone and back

    LinePort &line;
    TBlock *nextRetired = nullptr;  // the chain of links stopped during one tick
};

// The chosen transfer (chosen.cpp): a load or a receive for the register of a given slot, and a
// load of the items the host names. What is chosen lasts from the export that starts a transfer
// to the next start.
struct Chosen {
    int16_t slot = 0;
    bool report = false;  // NotifyItemLoaded after every item the register took
    bool listed = false;  // the items below, else 0 to 1000
    uint16_t items[kLastItem + 1] = {};
    int count = 0;
    int at = 0;  // the position of itemIndex in items
    // What the running item went out as, in host order: the goods block, then the name.
    uint8_t goods[kkm::kGoodsTransferSize] = {};
    uint8_t name[kkm::kNameSize] = {};
};

struct LibraryState {
    int16_t openPort = -1;
    TBlock *link = nullptr;
    uint32_t timerId = 0;  // 0: none
    KkmWindow hostWindow = 0;
    State state = State::Idle;
    int32_t itemIndex = 0;
    uint16_t skipTicks = 0;
    // Set once the first frame of the running transfer attempt (its first GoodsLoad or its
    // BaseRequest) has gone out; an Ack read before that answers something else.
    bool requestOut = false;
    // No item of the running receive attempt has been taken yet.
    bool awaitingFirstItem = false;
    // The number of the first item the running receive attempt took.
    int32_t attemptFirstItem = -1;
    // After a restart: the first item an earlier attempt of this receive took, where the
    // register's stream begins (-1: no attempt took one).
    int32_t restartFrom = -1;
    // Restarts of the running receive so far (KKM_RECEIVE_RESTART_LIMIT at most).
    uint16_t receiveRestarts = 0;
    bool inTick = false;
    // What the host was last told of the line (NotifyLineState): kept across a new STARTKVANTOR,
    // so that a host told the line had gone hears that it is back once the new port reads.
    bool lineGoneTold = false;
    // The links stopped from handlers during the tick under way, newest first: the tick, and the
    // handlers' blocks, may still refer to any of them until the tick ends and frees them all.
    TBlock *retired = nullptr;
    Chosen chosen;
};

LibraryState &Lib();

void StopLink();
void StopLinkAtUnload();                     // StopLink as the library is unloaded
void SendFrame(TBlock &b, uint8_t command);  // builds the frame from the payload and sends it
void EnterState(State s);
bool ReceiveFrame(TBlock &b, bool accumulate);
void NextMachine(TBlock &b);
void Tick();
void TimerThunk(void *context, uint32_t timerId);  // the platform timer's proc
void FreeRetired();  // frees the links stopped during the tick or step that has just ended

// The register acknowledged the load frame just sent (state SendGoods or SendName): the step the
// tick takes on that Ack, NameLoad of the item or GoodsLoad of the next one.
void LoadAckStep(TBlock &b);

// A valid frame read while polling: NotifyRegisterAnswered for the register that sent it, when
// it is in the table (the frame is left as it is). False when the handler stopped the link.
bool TellAnswered(TBlock &b);
// The register's query or report in the frame buffer (GoodsQuery, NameQuery, BarcodeQuery,
// ItemReport, ShortReport): the tick's step for it, the host asked and the answer sent. False,
// and nothing done, for any other frame.
bool ServeOnline(TBlock &b);

// Between ticks (fast_send.cpp), each off unless its setting is 1 when the link starts:
// - the fast send (FAST_SEND): a base load's next frame goes out as soon as the register's Ack
//   for the previous one has been read from the line. The Ack alone moves the load on, through
//   LoadAckStep; the tick keeps its pace for everything else, and a frame left unanswered is
//   repeated and counted by the tick exactly as without it;
// - fast answers (FAST_ANSWER): while the link polls (Idle), a query or a report read from the
//   line is served at once, through ServeOnline, instead of at the next tick. The next tick then
//   finds the line quiet and polls on, as the tick after the one that served it would have.
void FastSendStart();          // the link has started: reads the settings
void FastSendStop(TBlock &b);  // before the link's port closes
bool FastSendEnabled();
void FastSendAfterTick();         // watches the port while a load waits for its Ack, or polls
bool FastSendHolds();             // a frame read between ticks waits for the tick
bool FastSendReceive(TBlock &b);  // ReceiveFrame of the tick, with what was read before it

// The host window's answer to a notification (0 when it cannot be delivered).
int32_t HostNotify(uint32_t code, intptr_t lParam);

// SENDBASEMODE and RECEIVEBASEMODE with what is chosen (exports.cpp): when idle the transfer
// starts (a load at firstItem), else whatever runs ends.
void ToggleSend(int32_t firstItem);
void ToggleReceive();

// The chosen transfers (chosen.cpp): the register's slot, the items of a load, and the report of
// every item the register took.
int16_t TransferSlot();  // the slot the transfer talks to: 0 unless chosen
void ChooseDefault();    // slot 0, items 0 to 1000, no report: the nine exports' transfers
void KeepLoadedGoods(const uint8_t *block);  // the goods block GoodsLoad carries, host order
void KeepLoadedName(const uint8_t *block);   // the name NameLoad carries, host code page
// The register took the running item's name: NotifyItemLoaded when chosen. False when the host
// stopped the link or ended the load from its handler.
bool ReportLoaded(TBlock &b);
// Moves itemIndex to the next item of the load; false when a chosen list is done.
bool AdvanceLoad();

}  // namespace kkmlink
