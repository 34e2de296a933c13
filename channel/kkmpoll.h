/*
 * kkmpoll: a driver that polls Kvantor cash registers on one serial port from a thread of its
 * own and hands their requests and reports to a window of the host program.
 *
 * The host names the registers it wants served (its channels) by their 32-bit factory numbers.
 * The poll thread sends each channel a Poll in turn and serves what the register asks:
 *   - queries (goods data, name, code of a barcode) are answered at once from what the host
 *     fills into an ItemBlock during a ChannelLookup notification;
 *   - reports are acknowledged to the register first and then passed to the host.
 *
 * A notification is a synchronous kkm_send_message to the window given to Init, with the message
 * number given to Init, one of the ChannelNotify codes below as wParam and a pointer to one of
 * the driver's blocks as lParam. The poll thread waits for the window procedure's result. The
 * block is valid only during the call; the host copies what it wants to keep.
 *
 * Calling order: Init; InitPort; OpenChannel for each register (CloseChannel and
 * GetChannelCount at any time); Done before the library is unloaded.
 *
 * Threads: the thread that owns the window given to Init must serve its messages (kkm_run_loop,
 * kkm_pump or a foreign loop on kkm_loop_fd). Init, InitPort and Done may be called from any
 * thread, though not from two threads at the same time (a call from inside a handler, below,
 * excepted). OpenChannel, CloseChannel, GetChannelCount and GetType may be called from any
 * thread at any time.
 * Done waits for the poll thread and serves the calling thread's sent messages and timers
 * meanwhile, so a notification on its way to the calling thread completes; then it joins the
 * thread. This holds everywhere, also inside a window procedure that serves another thread's
 * message while a notification is under way, except inside a ChannelNotify handler: there the
 * poll thread waits for the handler, so Done cannot wait for it. "Inside" means the poll thread
 * is waiting for the call under way (kkm_waits_for_caller): in the handler itself, at any depth
 * of nesting within it (a direct send, a timer or another thread's message served by a loop the
 * handler runs), and in a window procedure of another thread that the handler sends to and waits
 * for. There Done clears the channel list and returns at once, and the poll thread ends, closing
 * the port, as soon as the handler returns. Call Done once more after the handler has returned if
 * the library is to be unloaded: that call joins the thread.
 *
 * Results: 1 for success, 0 for failure; no reasons are given and nothing is thrown.
 *
 * Windows: kkmpoll.dll exports the seven by these plain names; on 32-bit Windows they use the
 * system's convention for exported APIs, stdcall (KKM_CALL, WINAPI), undecorated. The window
 * given to Init is the host's own HWND, served by its own message loop.
 */
#ifndef KKMPOLL_H
#define KKMPOLL_H

#include <stddef.h>
#include <stdint.h>

#include "kkmplatform.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KKMPOLL_API __attribute__((visibility("default")))
#else
#define KKMPOLL_API
#endif

/* ---- Exports -------------------------------------------------------------------------------- */

/* Names the host window and the notification message (only its low 16 bits are kept). Refused
 * with 0, after a message box, while the port is open; the earlier window and message then stay
 * in force. A window of 0 is stored as given: notifications then cannot be delivered. */
KKMPOLL_API int32_t KKM_CALL Init(KkmWindow window, int32_t message);

/* Opens port COMn (see kkm_com_device for the device it names) for exclusive use at
 * 19200,n,8,1 and starts polling. When the port is open already, performs Done first (which
 * empties the channel list). 1 when polling runs, 0 when the port cannot be opened or set up or
 * the thread cannot be started; nothing is held after a failure. Called from inside a
 * ChannelNotify handler (in the sense given above for Done) while polling runs, it stops polling
 * and returns 0. The port is opened on the calling thread: when it does not open,
 * kkm_com_last_error() there tells why (on Windows GetLastError(), asked at once). */
KKMPOLL_API int32_t KKM_CALL InitPort(int32_t port);

/* Appends a factory number (any 32-bit value) to the channel list; a number may stand in it
 * more than once and is then polled once for each entry. Needs no open port. The second
 * argument is ignored. 1, or 0 when no memory is left for the entry: the list is then as it
 * was. */
KKMPOLL_API int32_t KKM_CALL OpenChannel(int32_t machineNumber, int32_t unused);

/* Removes every entry of the number; the others keep their order. 1 when any was removed. */
KKMPOLL_API int32_t KKM_CALL CloseChannel(int32_t machineNumber);

/* Stops polling, closes the port and empties the channel list. The poll thread looks at its
 * run flag before every channel, so Done waits for at most the exchange with one channel that is
 * under way (about 125 ms, plus the host's time for a notification in it), however long the
 * channel list is; the rest of the pass is not polled. Serves the calling thread's messages while
 * it waits, so a notification on its way to that thread completes, and joins the poll thread before
 * it returns; inside a ChannelNotify handler it leaves the thread to end once the handler returns
 * (see above). Always 1. */
KKMPOLL_API int32_t KKM_CALL Done(void);

/* Always 1. */
KKMPOLL_API int32_t KKM_CALL GetType(void);

/* The number of entries in the channel list, duplicates included. */
KKMPOLL_API int32_t KKM_CALL GetChannelCount(void);

/* ---- Notifications (wParam) ------------------------------------------------------------------ */

enum ChannelNotify {
    /* ItemReport of kind 0x10, after the register was acknowledged. ItemBlock with the code and
     * the quantity; its price is 0 (the driver passes the price only with 0x20 and 0xA0). */
    ChannelReport10 = 1,
    /* ShortReport, after the acknowledgement. ShortBlock. */
    ChannelShortReport = 2,
    /* ItemReport of kind 0x20 or 0xA0 with a negative item code. SectionBlock. */
    ChannelReportSection = 6,
    /* ItemReport of kind 0x90. ItemBlock as for ChannelReport10, without a price. */
    ChannelReport90 = 10,
    /* A register asks for an item: by code (GoodsQuery, NameQuery; byBarcode 0, code set) or by
     * barcode (BarcodeQuery; byBarcode 1, barcode set). ItemBlock, cleared before the call. The
     * host returns 0 when it knows the item and has filled in the block: barcode, quantity,
     * price and section for a goods query, name for a name query, code for a barcode query.
     * Any other result means "not known". */
    ChannelLookup = 11,
    /* ItemReport of kind 0x20 or 0xA0 with an item code of 0 or more. ItemBlock with price. */
    ChannelReportPriced = 12,
    /* The port's device or network connection has gone, or is back. LineBlock. Sent once on
     * each change, between two exchanges; the result is ignored. Polling goes
     * on meanwhile (every exchange fails at once) and the port comes back by itself: a network
     * port reconnects, a local device is opened again by its name once it is there. After
     * ChannelLineGone a new InitPort also tells ChannelLineBack, once its port reads. */
    ChannelLineState = 13,
    /* More of the line than ChannelLineState, which goes on as it was: LineBlock, whose state is
     * a KkmLineState value (kkmplatform.h). Sent once on each change, between two exchanges and
     * after the ChannelLineState of the same change; the result is ignored, and a host that does
     * not know the code answers 0 and loses nothing:
     *   - why a network port (tcp://, rfc2217://) is down: KKM_LINE_DROPPED (a connection that
     *     was up has gone, or the port dropped a peer that flooded it), then how the attempts to
     *     reconnect fail when that changes (KKM_LINE_NO_NAME, KKM_LINE_REFUSED,
     *     KKM_LINE_TIMED_OUT);
     *   - KKM_LINE_SILENT: the port is up and nothing has come from it for 16 exchanges in a row
     *     (about 2 s): no register answers; KKM_LINE_ANSWERS when bytes come again;
     *   - KKM_LINE_TRACE_FAILED, once: the trace file (TRACE) could not be opened or written,
     *     and the trace is off. */
    ChannelLineDetail = 14
};

/* LineBlock.state */
enum ChannelLine { ChannelLineGone = 0, ChannelLineBack = 1 };

/* ---- Blocks (packed, little-endian, reals in IEEE 754 double) ---------------------------------
 *
 * Reals the host fills in for a goods query go to the register as 32-bit whole numbers:
 * price × 100 and quantity × 1000, truncated toward zero. Values beyond the 32-bit range go out
 * as 2147483647 or -2147483648, NaN as 0. A barcode goes out as its first 13 characters printed
 * with "%013.0f"; a barcode that is not finite goes out as 0 ("0000000000000"). */

#if defined(__GNUC__)
#define KKMPOLL_PACKED __attribute__((packed))
#else
#define KKMPOLL_PACKED
#pragma pack(push, 1)
#endif

typedef struct KKMPOLL_PACKED ItemBlock {
    uint32_t machineNumber; /* register that asked or reported */
    uint8_t byBarcode;      /* 1 for a lookup by barcode, else 0 */
    int32_t code;           /* item code */
    double barcode;         /* barcode as a whole number */
    double quantity;        /* quantity in units */
    double price;           /* price in currency units */
    char name[51];          /* zero-terminated, Windows-1251; a name query uses 24 characters */
    uint8_t section;        /* section number */
} ItemBlock;

typedef struct KKMPOLL_PACKED SectionBlock {
    uint32_t machineNumber;
    double quantity; /* in units */
    double price;    /* in currency units */
    uint8_t section;
    uint8_t reserved; /* always 0 */
} SectionBlock;

typedef struct KKMPOLL_PACKED ShortBlock {
    uint32_t machineNumber;
    uint8_t reserved[9]; /* always 0 */
    uint16_t value;
    uint8_t kind;
} ShortBlock;

typedef struct KKMPOLL_PACKED LineBlock {
    int32_t state; /* ChannelLineState: ChannelLineGone or ChannelLineBack; ChannelLineDetail:
                    * a KkmLineState value of kkmplatform.h */
} LineBlock;

#if !defined(__GNUC__)
#pragma pack(pop)
#endif

#ifdef __cplusplus
#define KKMPOLL_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define KKMPOLL_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

KKMPOLL_STATIC_ASSERT(sizeof(ItemBlock) == 85, "ItemBlock is 85 bytes");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, machineNumber) == 0, "ItemBlock.machineNumber");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, byBarcode) == 4, "ItemBlock.byBarcode");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, code) == 5, "ItemBlock.code");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, barcode) == 9, "ItemBlock.barcode");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, quantity) == 17, "ItemBlock.quantity");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, price) == 25, "ItemBlock.price");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, name) == 33, "ItemBlock.name");
KKMPOLL_STATIC_ASSERT(offsetof(ItemBlock, section) == 84, "ItemBlock.section");

KKMPOLL_STATIC_ASSERT(sizeof(SectionBlock) == 22, "SectionBlock is 22 bytes");
KKMPOLL_STATIC_ASSERT(offsetof(SectionBlock, machineNumber) == 0, "SectionBlock.machineNumber");
KKMPOLL_STATIC_ASSERT(offsetof(SectionBlock, quantity) == 4, "SectionBlock.quantity");
KKMPOLL_STATIC_ASSERT(offsetof(SectionBlock, price) == 12, "SectionBlock.price");
KKMPOLL_STATIC_ASSERT(offsetof(SectionBlock, section) == 20, "SectionBlock.section");
KKMPOLL_STATIC_ASSERT(offsetof(SectionBlock, reserved) == 21, "SectionBlock.reserved");

KKMPOLL_STATIC_ASSERT(sizeof(ShortBlock) == 16, "ShortBlock is 16 bytes");
KKMPOLL_STATIC_ASSERT(offsetof(ShortBlock, machineNumber) == 0, "ShortBlock.machineNumber");
KKMPOLL_STATIC_ASSERT(offsetof(ShortBlock, reserved) == 4, "ShortBlock.reserved");
KKMPOLL_STATIC_ASSERT(offsetof(ShortBlock, value) == 13, "ShortBlock.value");
KKMPOLL_STATIC_ASSERT(offsetof(ShortBlock, kind) == 15, "ShortBlock.kind");

KKMPOLL_STATIC_ASSERT(sizeof(LineBlock) == 4, "LineBlock is 4 bytes");

#undef KKMPOLL_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* KKMPOLL_H */
