/*
 * kkmlink: the link between the catalogue program and the Kvantor registers on one serial line.
 *
 * The library owns one serial port and a table of up to 50 registers named by their 32-bit
 * factory numbers. Every exchange runs in a 50 ms timer tick on the thread that called
 * STARTKVANTOR: while idle it polls the registers in turn and serves their queries; on command it
 * loads the goods base (or items the host chooses) into a register or receives a register's base.
 * It keeps no goods data: it asks the host window for every block it sends and hands it every block
 * it receives, by LinkNotify messages.
 *
 * Threads: every export, every tick and every LinkNotify runs on the host's thread (the one that
 * called STARTKVANTOR). The library keeps one state: one host window, one port at a time.
 * Nothing here blocks on the line, and nothing throws.
 *
 * Exports are bound by name. Their ordinals, fixed where the library is linked by ordinal, are
 * listed in KkmLinkOrdinal: kkmlink.dll exports them by these ordinals (and by name), and
 * on 32-bit Windows with the system's convention for exported APIs, stdcall (KKM_CALL); the
 * window handle is then the host's HWND. A Windows host that includes windows.h, which has a
 * type named TIMERPROC, renames the declaration while it includes this header:
 *     #define TIMERPROC KKMLINK_TIMERPROC
 *     #include "kkmlink.h"
 *     #undef TIMERPROC
 */
#ifndef KKMLINK_H
#define KKMLINK_H

#include <stdint.h>

#include "kkmplatform.h" /* KkmWindow */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KKMLINK_API __attribute__((visibility("default")))
#else
#define KKMLINK_API
#endif

enum KkmLinkOrdinal {
    KKMLINK_ORD_WEP = 1,
    KKMLINK_ORD_TESTCOM = 2,
    KKMLINK_ORD_STARTKVANTOR = 3,
    KKMLINK_ORD_ADDMACHINENUMBER = 4,
    KKMLINK_ORD_DELETEMACHINENUMBER = 5,
    KKMLINK_ORD_SENDBASEMODE = 6,
    KKMLINK_ORD_RECEIVEBASEMODE = 7,
    KKMLINK_ORD_SENDOPENCASE = 8,
    KKMLINK_ORD_TIMERPROC = 9,
    KKMLINK_ORD_SENDBASETO = 10,
    KKMLINK_ORD_RECEIVEBASEFROM = 11,
    KKMLINK_ORD_SENDITEMSTO = 12,
    KKMLINK_ORD_SLOTOFMACHINENUMBER = 13
};

/* ---- Exports -------------------------------------------------------------------------------- */

/* Stops the link: the timer, the port and the link object. The exit code is ignored.
 * The library does the same when it is unloaded; a host that unloads it (dlclose) after
 * destroying its host window calls WEP first, so that the timer is stopped on the host's thread. */
KKMLINK_API void KKM_CALL WEP(int16_t exitCode);

/* 1 when port `port` ("COM<port>", see kkm_com_device) can be used, else 0. The port the link
 * holds gives 1 at once and is left alone; any other port is opened and closed again at once.
 * Never touches the link. */
KKMLINK_API int16_t KKM_CALL TESTCOM(int16_t port);

/* Stops any running link, makes `window` the host window, starts the 50 ms timer on the calling
 * thread and opens port `port` at 19200 baud, 8N1. Returns 1 when the link runs, 0 when the port
 * cannot be opened: the timer then ticks without effect until the next STARTKVANTOR. The
 * register table starts empty; the exchange state (a transfer asked for) is kept.
 * The port is opened on the calling thread: when it does not open, kkm_com_last_error() there
 * tells why (until the next open on that thread, TESTCOM's included; on Windows GetLastError(),
 * asked at once).
 * Do not call it from inside a LinkNotify handler. */
KKMLINK_API int16_t KKM_CALL STARTKVANTOR(int16_t port, KkmWindow window);

/* Puts a factory number into the first slot that is free or already holds it, freeing any later
 * slot that holds it. Returns 1 when the number is in the table afterwards, 0 when the table is
 * full or no link runs. 0xFFFFFFFF marks a free slot: adding it gives 1 when any slot is free. */
KKMLINK_API int16_t KKM_CALL ADDMACHINENUMBER(uint32_t machineNumber);

/* Frees every slot that holds the number; 0xFFFFFFFF frees all 50. Nothing without a link. */
KKMLINK_API void KKM_CALL DELETEMACHINENUMBER(uint32_t machineNumber);

/* Toggles loading the base (items 0 to 1000) into the register in slot 0: starts it when idle,
 * else ends whatever transfer runs. Reports the new phase at once with NotifyProgress.
 * By default the load keeps the protocol's pace: one frame every other tick, four ticks an item.
 * With the setting FAST_SEND=1 when STARTKVANTOR starts the link (the environment variable
 * KKM_FAST_SEND, else a line of the settings file: kkm_setting), each GoodsLoad and NameLoad
 * goes out as soon as the register's Ack for the previous frame has been read, from the calling
 * thread's loop between ticks (kkm_com_watch, on Windows too).
 * The notifications, the frames and the handling of a frame left unanswered stay the same. */
KKMLINK_API void KKM_CALL SENDBASEMODE(void);

/* Toggles receiving the base of the register in slot 0: starts it when idle, else ends whatever
 * transfer runs. Reports the new phase at once with NotifyProgress. */
KKMLINK_API void KKM_CALL RECEIVEBASEMODE(void);

/* Kept for the export table; does nothing. */
KKMLINK_API void KKM_CALL SENDOPENCASE(int16_t value1, int16_t value2);

/* Runs one exchange tick. The timer started by STARTKVANTOR calls it every 50 ms; the arguments
 * are ignored. A call made while a tick runs (from a LinkNotify handler) returns at once. */
KKMLINK_API void KKM_CALL TIMERPROC(uint16_t window, uint16_t message, uint16_t timerId,
                                    uint32_t time);

/* ---- Chosen transfers (ordinals 10 and up) ------------------------------------------------- */

/* The nine exports always talk to the register in slot 0 and load the whole base. These three
 * choose the register by its slot in the table (0 to 49, in the order ADDMACHINENUMBER filled
 * it) and, for a load, the items. They toggle as SENDBASEMODE and RECEIVEBASEMODE do: while a
 * transfer runs, any of the five ends it (and these give 1). A free slot is addressed as
 * 0xFFFFFFFF, as slot 0 is by SENDBASEMODE. A host that never calls them sees no change.
 *
 * A load started here also sends NotifyItemLoaded for every item once the register has
 * acknowledged its name, so that the host can keep what the register holds. */

/* SENDBASEMODE for the register in slot `slot`, with NotifyItemLoaded. 0, and nothing happens,
 * when idle and the slot is out of range. */
KKMLINK_API int16_t KKM_CALL SENDBASETO(int16_t slot);

/* RECEIVEBASEMODE for the register in slot `slot`. 0, and nothing happens, when idle and the
 * slot is out of range. */
KKMLINK_API int16_t KKM_CALL RECEIVEBASEFROM(int16_t slot);

/* Loads the `count` items listed (item numbers 0 to 1000, in the order given; the list is copied)
 * into the register in slot `slot`. Each goes out as in a base load: NotifyLoadGoods, GoodsLoad,
 * the Ack, NotifyLoadName, NameLoad, the Ack, NotifyItemLoaded; an item the host does not have
 * goes out as "no item", which empties it in the register. NotifyProgress reports phase 1 with
 * the item being loaded (the first at once); after the last item's NotifyItemLoaded the load
 * ends with NotifyProgress phase 0 and that item. Retries, the retry limit, NotifyTransferFailed
 * and the fast send are those of a base load. 0, and nothing happens, when idle and the slot is
 * out of range, `items` is null, `count` is not 1 to 1001, or an item is above 1000. */
KKMLINK_API int16_t KKM_CALL SENDITEMSTO(int16_t slot, const uint16_t *items, int16_t count);

/* The slot (0 to 49) that holds the factory number, the one the three above take: the link's
 * own answer, so a host need not follow the rules of ADDMACHINENUMBER and DELETEMACHINENUMBER
 * itself. -1 when no slot holds it, for the free marker 0xFFFFFFFF, and when no link runs.
 * Changes nothing. */
KKMLINK_API int16_t KKM_CALL SLOTOFMACHINENUMBER(uint32_t machineNumber);

/* ---- LinkNotify ----------------------------------------------------------------------------- */

/* The link calls the host window synchronously (kkm_send_message) with message KKM_LINK_NOTIFY,
 * wParam one of the codes below, and lParam as stated per code. An answer of 1 means yes, every
 * other value no; a message that cannot be delivered counts as no.
 *
 * The codes 1 to 5 (the register's queries and reports) come from the tick that reads them, the
 * next after the Poll they answer. With the setting FAST_ANSWER=1 when STARTKVANTOR starts the
 * link (like FAST_SEND), they come as soon as the frame is read while the link polls, from the
 * calling thread's loop between ticks; the answer sent, the polls and their order stay the same.
 *
 * For the codes 1 to 8 and 12 lParam points at a block inside the link object (KKM_LINK_BLOCK_SIZE
 * bytes). The host may read and write it only during the call. Every number in a block is in
 * host order (little-endian); every name is in the host code page (Windows-1251).
 *
 *   1 NotifyGoodsQuery   block: item code, 32-bit at 0. Fill a goods block at 0 and answer 1;
 *                        any other answer tells the register there is no such item.
 *   2 NotifyNameQuery    block: item code, 32-bit at 0. Write the name at 0 (0-terminated, at
 *                        most 23 characters are sent) and answer 1; else nothing is sent.
 *   3 NotifyItemReport   block: report kind at 0, section at 1, item code at 4, price at 8,
 *                        quantity at 12 (32-bit each); the factory number of the register that
 *                        sent it (the frame's MachineNumber) at KKM_REPORT_REGISTER. Answer 1 to
 *                        accept (the register gets an Ack); a host that keeps reports answers 1
 *                        only once the report is safe, since any other answer makes the register
 *                        send it again.
 *   4 NotifyShortReport  block: kind at 0, 16-bit value at 1; the register's factory number at
 *                        KKM_REPORT_REGISTER. Answer 1 to accept.
 *   5 NotifyBarcodeQuery block: the 13 barcode bytes at 0 as keyed, NOT followed by a 0 byte.
 *                        Write the item code as 32 bits at 0 and answer 1; else nothing is sent.
 *   6 NotifyLoadGoods    block: item number N, 32-bit at 0. Fill a goods block at 0 for item
 *                        code N and answer 1; any other answer loads N as "no item".
 *   7 NotifyLoadName     block: N, 32-bit at 0. Write the name of item code N in bytes 0 to 23
 *                        (up to 24 characters, 0-terminated when shorter) and answer 1; any
 *                        other answer loads N as "no item".
 *   8 NotifyBaseItem     block: one item of a register's base (KKM_BI_* offsets, 50 bytes);
 *                        0xFF at KKM_BI_BARCODE marks an empty item. The answer is ignored.
 *   9 NotifyReceiveRestart  lParam 0; the answer is ignored. A receive went wrong and has
 *                        been asked for again from the start: the items delivered so far
 *                        are void, and the next NotifyBaseItem begins the base again. Sent before
 *                        the NotifyProgress (phase 2, item 0) of the restart.
 *   10 NotifyTransferFailed  lParam is not a pointer: the phase of the transfer that failed
 *                        (KKM_PHASE_SEND or KKM_PHASE_RECEIVE) in bits 0 to 15 and the low 16
 *                        bits of the item number it reached in bits 16 to 31, packed as for
 *                        NotifyProgress. The answer is ignored. Sent immediately before the
 *                        NotifyProgress (phase 0) that ends a transfer which could not succeed:
 *                        - a send that the register stopped answering before item 1000 was
 *                          acknowledged (50 loads in a row without a valid frame); the item is
 *                          the one it was loading;
 *                        - a receive whose stream went bad once more after
 *                          KKM_RECEIVE_RESTART_LIMIT restarts; the item is the last good one
 *                          of the last attempt (0 when it brought none). The items delivered
 *                          since the last NotifyReceiveRestart are void;
 *                        - a receive whose stream fell silent (or whose line hung up or
 *                          vanished) before its item 1000: the register streams its whole
 *                          base, items 0 to 1000, so the items delivered are only part of it.
 *                          The item is the last one that arrived.
 *                        Not sent when SENDBASEMODE or RECEIVEBASEMODE ends the transfer, after
 *                        item 1000 of a send, nor when a receive ends by the register's Ack or
 *                        falls silent after its item 1000: those receives are whole.
 *   11 NotifyLineState  lParam is not a pointer: KKM_LINE_GONE when a read finds that the port's
 *                        device or network connection has gone, KKM_LINE_BACK when it reads
 *                        again. The answer is ignored. Sent once on each change, before the
 *                        NotifyTransferFailed of a transfer that the loss ends. The port comes
 *                        back by itself while the link polls on: a network port (tcp://,
 *                        rfc2217://) reconnects, a local device is opened again by its name
 *                        once it is there (kkm_com_open). After KKM_LINE_GONE a new
 *                        STARTKVANTOR also tells KKM_LINE_BACK, once its port reads.
 *   12 NotifyItemLoaded  block: the item the register has just taken, in the layout of a base
 *                        item (KKM_BI_* offsets): its number, the name and the goods block as
 *                        the link sent them (host order and code page; "no item" as 0xFF).
 *                        Only in loads started by SENDBASETO or SENDITEMSTO, after the Ack of
 *                        the item's NameLoad. The answer is ignored.
 *   13 NotifyLineDetail  lParam is not a pointer: a KkmLineState value (kkmplatform.h) that says
 *                        more of the line than code 11, which goes on as it was. The answer is
 *                        ignored. Sent once on each change:
 *                        - why a network port is down: KKM_LINE_DROPPED (a connection that was
 *                          up has gone, or the port dropped a peer that flooded it),
 *                          KKM_LINE_NO_NAME, KKM_LINE_REFUSED or KKM_LINE_TIMED_OUT (how the
 *                          latest attempt to reconnect failed); right after the
 *                          NotifyLineState KKM_LINE_GONE, and again when the reason changes;
 *                        - KKM_LINE_SILENT: the line is up, a register is in the table, and
 *                          nothing has arrived in 40 ticks (2 s) of polling: no register
 *                          answers (a device server whose register is off, a cable with nothing
 *                          on it); ticks of a transfer are not counted, since a transfer that
 *                          hears nothing ends as failed. KKM_LINE_ANSWERS when bytes arrive
 *                          again;
 *                        - KKM_LINE_TRACE_FAILED, once: the trace file (TRACE) could not be
 *                          opened or written, and the trace is off.
 *                        A host that does not know the code answers 0 and is told what it was
 *                        told before.
 *   14 NotifyRegisterAnswered  lParam is not a pointer: the factory number (32-bit, the frame's
 *                        MachineNumber) of a register in the table that has just answered a
 *                        Poll with a valid frame (a query, a report, an Ack). Sent while the
 *                        link polls, before the notification the frame brings (codes 1 to 5),
 *                        for every such frame; a register with nothing to say stays silent and
 *                        is not told. The answer is ignored; the frames on the line are the
 *                        same with or without a host that knows the code.
 *   100 NotifyProgress   lParam is not a pointer: the phase in bits 0 to 15 (KKM_PHASE_*) and
 *                        the low 16 bits of the item number in bits 16 to 31. Sent on every
 *                        change of phase and item. The answer is ignored.
 *
 * A host that does not know a code answers 0.
 * Do not call STARTKVANTOR or WEP from a handler: the block lies in the link object. */
#define KKM_LINK_NOTIFY 0x0400u

enum KkmLinkNotifyCode {
    NotifyGoodsQuery = 1,
    NotifyNameQuery = 2,
    NotifyItemReport = 3,
    NotifyShortReport = 4,
    NotifyBarcodeQuery = 5,
    NotifyLoadGoods = 6,
    NotifyLoadName = 7,
    NotifyBaseItem = 8,
    NotifyReceiveRestart = 9,
    NotifyTransferFailed = 10,
    NotifyLineState = 11,
    NotifyItemLoaded = 12,
    NotifyLineDetail = 13,
    NotifyRegisterAnswered = 14,
    NotifyProgress = 100
};

/* Restarts allowed within one receive (one RECEIVEBASEMODE). Each bad frame in the stream asks
 * for the base again from the start; the bad frame that would make the 11th restart ends the
 * receive as failed (NotifyTransferFailed). Good items between restarts do not reset the count:
 * a register whose stream goes bad at the same item every time still sends the items before it. */
#define KKM_RECEIVE_RESTART_LIMIT 10

/* NotifyLineState and NotifyLineDetail carry the values of KkmLineState (kkmplatform.h). */
enum KkmLinkPhase { KKM_PHASE_IDLE = 0, KKM_PHASE_SEND = 1, KKM_PHASE_RECEIVE = 2 };

/* Unpack the lParam of NotifyProgress and NotifyTransferFailed. */
#define KKM_PROGRESS_PHASE(lParam) ((uint32_t)(lParam)&0xFFFFu)
#define KKM_PROGRESS_ITEM(lParam) (((uint32_t)(lParam) >> 16) & 0xFFFFu)

/* Bytes a handler may use from the block pointer on. */
#define KKM_LINK_BLOCK_SIZE 50
/* Where the blocks of NotifyItemReport and NotifyShortReport hold the register's factory number,
 * 32-bit. */
#define KKM_REPORT_REGISTER 16

/* Goods block (codes 1 and 6, and inside a base item at KKM_BI_GOODS). */
#define KKM_GT_BARCODE 0   /* 13 bytes, shorter ends with 0; 0xFF in byte 0: no such item */
#define KKM_GT_PRICE 13    /* 32-bit */
#define KKM_GT_QUANTITY 17 /* 32-bit */
#define KKM_GT_FLAGS 21    /* KKM_GT_PIECE_GOODS for goods sold in whole pieces */
#define KKM_GT_GROUP 22
#define KKM_GT_SECTION 23
#define KKM_GT_SIZE 24
#define KKM_GT_PIECE_GOODS 0x80u
#define KKM_BARCODE_SIZE 13
#define KKM_NAME_SIZE 24
#define KKM_NO_ITEM 0xFFu

/* Base item (code 8). */
#define KKM_BI_NUMBER 0 /* 16-bit item number (the item code) */
#define KKM_BI_NAME 2   /* 24 bytes, 0-terminated when shorter */
#define KKM_BI_GOODS 26 /* a goods block */
#define KKM_BI_BARCODE 26
#define KKM_BI_PRICE 39
#define KKM_BI_QUANTITY 43
#define KKM_BI_FLAGS 47
#define KKM_BI_GROUP 48
#define KKM_BI_SECTION 49
#define KKM_BI_SIZE 50

/* Item report (code 3). */
#define KKM_IR_KIND 0
#define KKM_IR_SECTION 1
#define KKM_IR_CODE 4
#define KKM_IR_PRICE 8
#define KKM_IR_QUANTITY 12

/* Short report (code 4). */
#define KKM_SR_KIND 0
#define KKM_SR_VALUE 1

/* The free-slot marker of the register table. */
#define KKM_NO_MACHINE 0xFFFFFFFFu
#define KKM_MACHINE_SLOTS 50

#ifdef __cplusplus
}
#endif

#endif /* KKMLINK_H */
