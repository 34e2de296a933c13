/*
 * kkmplatform: the operations the drivers and the desktop program need of the system.
 *
 * Plain C, so that a host of the drivers can be written in C or through a foreign function
 * interface. Nothing here throws or raises a signal; every failure has a documented value.
 *
 * Threads: a window belongs to the thread that created it. Every thread that creates windows or
 * timers has a queue of its own, created on first use; the queue is served only by that thread,
 * from kkm_run_loop, kkm_pump or kkm_wait_serving.
 *
 * At thread or process exit a thread's queue, windows and timers are destroyed with its other
 * thread_local objects. Destructors that run after that (another thread_local object's, or a static
 * destructor of a shared library during exit) may still call the window, message, timer and loop
 * functions: each then does nothing and returns its failure value. kkm_create_window,
 * kkm_set_timer, kkm_kill_timer, kkm_send_message (*result 0, also for another thread's window),
 * kkm_in_send_message and kkm_destroy_window give 0, kkm_pump 0 at once whatever its time-out,
 * kkm_loop_fd -1; kkm_run_loop and kkm_quit_loop return at once; kkm_is_window gives 0 for
 * the thread's own windows, which are gone; kkm_wait_serving only sleeps and checks.
 *
 * Windows (platform/win32): the same calls on the system's own, linked statically into each DLL
 * and program. What differs there:
 *   - A window handle is the HWND (32 significant bits also on 64-bit Windows; widened with sign
 *     extension), so a host's own window can be given to the drivers. The system may reuse a
 *     handle. kkm_create_window makes a message-only window whose procedure sees the messages
 *     from WM_USER (0x0400) up; the lower numbers are the system's own.
 *   - kkm_send_message is SendMessageA; a window that goes away during the call reads as "not
 *     delivered". kkm_in_send_message is InSendMessage, except inside a window made here, where a
 *     direct send on the owner thread gives 0.
 *   - Windows does not tell which sender's message a thread serves. kkm_waits_for_caller(token)
 *     gives 1 when the thread with the token waits in kkm_send_message on a window of the
 *     calling thread (or on one of a thread that waits so, along the chain) while the calling
 *     thread serves a message from another thread; so also when it serves a third thread's
 *     message while the token's is still queued. kkm_sender_token gives one such waiting sender.
 *   - Timers are thread timers (SetTimer without a window): any message loop of the thread fires
 *     them, the host's own GetMessage loop too. The identifiers are this layer's own.
 *   - kkm_loop_fd gives -1: the thread's message queue is what a loop waits on, and the host's own
 *     message loop serves everything. kkm_pump serves sent and posted messages (at most 64 posted
 *     ones a call); kkm_wait_serving serves sent messages and WM_TIMER only; kkm_run_loop is a
 *     GetMessage loop that WM_QUIT also ends (it is posted again for the loop outside).
 *   - At thread exit the system destroys the thread's windows and timers.
 *   - The default message box is MessageBoxW (the texts are UTF-8) and the beep MessageBeep.
 *   - Serial ports: see kkm_com_device, kkm_com_open and kkm_com_device_group.
 *   - Settings: the environment variable KKM_<key>, else the file %APPDATA%\tavrelok\ports
 *     (see kkm_setting).
 */
#ifndef KKMPLATFORM_H
#define KKMPLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* On Windows the platform is linked into each DLL and program: nothing of it is exported. */
#define KKM_API
#elif defined(__GNUC__)
#define KKM_API __attribute__((visibility("default")))
#else
#define KKM_API
#endif

/* The calling convention of the drivers' exports: the system's convention for exported APIs,
 * WINAPI (stdcall) on 32-bit Windows; the C default elsewhere (the one convention of x86_64
 * Windows and of Linux). A host that binds an export declares its pointer with it. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define KKM_CALL __stdcall
#else
#define KKM_CALL
#endif

/* ---- Windows and synchronous messages ------------------------------------------------------ */

/* A window handle is a 32-bit number; 0 names no window. Handles are not reused within a process
 * run, so a stale handle never reaches a newer window. */
typedef uint32_t KkmWindow;

/* The window procedure. lParam is pointer-sized because messages carry pointers to blocks. */
typedef int32_t (*KkmWindowProc)(void *context, uint32_t message, uint32_t wParam, intptr_t lParam);

/* Creates a window owned by the calling thread. Returns 0 on failure. */
KKM_API KkmWindow kkm_create_window(KkmWindowProc proc, void *context);

/* Destroys a window of the calling thread. Senders still waiting on it are released with
 * "not delivered". Returns 1 when it was destroyed; 0 for 0, a dead handle, and a window that
 * another thread owns: that is refused and the window lives on, since its owner may be inside its
 * procedure at that very moment. */
KKM_API int kkm_destroy_window(KkmWindow window);

/* 1 when the handle names a live window. */
KKM_API int kkm_is_window(KkmWindow window);

/* Sends a message and waits for the procedure's result.
 * On the owner thread the procedure is called at once. From another thread the call is queued to
 * the owner thread and the sender blocks until it has been served; while blocked, the sender
 * serves the messages sent to its own thread (not its timers, which wait for its loop), so two
 * threads sending to each other do not deadlock.
 * Returns 1 when the procedure ran (its result is stored in *result when result is not null) and
 * 0 when the message could not be delivered: no such window, the window was destroyed before it
 * served the message, or its thread ended. *result is then 0. */
KKM_API int kkm_send_message(KkmWindow window, uint32_t message, uint32_t wParam, intptr_t lParam,
                             int32_t *result);

/* 1 when the calling thread is, right now, inside a window procedure that serves a message
 * another thread sent with kkm_send_message and is waiting for; else 0. When procedures nest
 * (a procedure sends, or runs a loop that serves a message), the innermost call counts: a
 * direct send on the owner thread gives 0 inside its procedure, also when that runs inside a
 * message from another thread, and the outer value holds again once it returns. Timer procedures
 * are not window procedures and change nothing: inside one the answer is that of the window
 * procedure whose nested loop fired it, 0 when none. A host or driver uses it to tell whether a
 * sender is blocked on the current call, so that it does not wait for that sender. */
KKM_API int kkm_in_send_message(void);

/* Which thread waits for the call under way.
 *
 * kkm_thread_token: the calling thread's token, non-zero, the same on every call from that
 * thread, and never given to another thread within a process run (not even after the thread has
 * ended).
 *
 * kkm_sender_token: the token of the thread that sent the innermost message from another thread
 * that the calling thread is serving right now; 0 when it serves none. Unlike
 * kkm_in_send_message, a direct send on the owner thread, and a timer fired by a loop nested in
 * that procedure, leave the answer as it is: the sender still waits for them to end.
 *
 * kkm_waits_for_caller(token): 1 when the thread with that token waits in kkm_send_message for
 * a message that cannot complete before the calling thread's current call returns: a message the
 * calling thread is serving, at any depth of nesting, or one that the sender of such a message
 * was serving when it sent it, and so on back along the chain of senders. 0 for the token 0 and
 * while the calling thread serves no message from another thread. A driver asks it before it
 * waits for a thread of its own that may be blocked on the caller.
 *
 * The three work at every point of a thread's life, also after its queue is gone. */
KKM_API uint64_t kkm_thread_token(void);
KKM_API uint64_t kkm_sender_token(void);
KKM_API int kkm_waits_for_caller(uint64_t token);

/* ---- Timers -------------------------------------------------------------------------------- */

typedef void (*KkmTimerProc)(void *context, uint32_t timerId);

/* Starts a periodic timer on the calling thread: proc runs every `ms` milliseconds from that
 * thread's loop, never while an earlier call of the same timer still runs (also when the proc
 * runs a nested loop). A period that was missed is dropped, not caught up; 0 ms is taken as 1.
 * Identifiers are not reused within a process run. Returns the timer's identifier, never 0; 0 on
 * failure. */
KKM_API uint32_t kkm_set_timer(uint32_t ms, KkmTimerProc proc, void *context);

/* Stops a timer of the calling thread. Returns 1 when it existed. Safe from inside its proc. */
KKM_API int kkm_kill_timer(uint32_t timerId);

/* ---- The per-thread loop ------------------------------------------------------------------- */

/* A descriptor that is readable while the calling thread has sent messages or due timers to
 * serve, for a foreign event loop (poll, select, a QSocketNotifier). Call kkm_pump(0) when it is
 * readable. Returns -1 on failure. The descriptor belongs to the platform: do not close it, and
 * only poll it (it is an epoll set of the thread's message and timer descriptors). After a
 * kkm_pump it is readable again only when something new is due. */
KKM_API int kkm_loop_fd(void);

/* Serves what is due on the calling thread; waits up to timeout_ms for something to become due
 * when nothing is (0: do not wait, negative: wait without limit). Returns the number of messages
 * and timer calls served. */
KKM_API int kkm_pump(int32_t timeout_ms);

/* Runs the calling thread's loop until kkm_quit_loop is called on that thread. Loops may nest
 * (a procedure may run one); kkm_quit_loop ends the innermost. Called while no loop runs,
 * kkm_quit_loop makes the thread's next kkm_run_loop return at once. */
KKM_API void kkm_run_loop(void);
KKM_API void kkm_quit_loop(void);

/* Waits until ready(context) returns non-zero, serving the calling thread's sent messages and
 * timers meanwhile, so that a message already on its way to this thread can complete.
 * ready is called on the calling thread, first before any wait. timeout_ms < 0 waits without
 * limit. Returns 1 when ready, 0 on time-out. No busy loop: between checks the thread sleeps on
 * its queue for at most a few milliseconds. */
KKM_API int kkm_wait_serving(int (*ready)(void *context), void *context, int32_t timeout_ms);

/* ---- Message box and beep ------------------------------------------------------------------ */

#define KKM_MB_OK 0x0000u
#define KKM_MB_ICONSTOP 0x0010u
#define KKM_MB_ICONWARNING 0x0030u
#define KKM_MB_ICONINFORMATION 0x0040u
#define KKM_IDOK 1

#define KKM_BEEP_DEFAULT 0x0000u
#define KKM_BEEP_STOP 0x0010u
#define KKM_BEEP_WARNING 0x0030u

/* Texts are UTF-8. A program installs a presenter to show boxes its own way; the platform copies
 * the structure. kkm_set_presenter(NULL) goes back to the default, which writes
 * "caption: text" to standard error, returns KKM_IDOK and beeps with the terminal bell on
 * standard error only when it is a terminal. */
typedef struct KkmPresenter {
    int (*message_box)(void *context, const char *caption, const char *text, uint32_t flags);
    void (*beep)(void *context, uint32_t type);
    void *context;
} KkmPresenter;

KKM_API void kkm_set_presenter(const KkmPresenter *presenter);
KKM_API int kkm_message_box(const char *caption, const char *text, uint32_t flags);
KKM_API void kkm_message_beep(uint32_t type);

/* ---- Serial ports -------------------------------------------------------------------------- */

/* Port handles are small non-negative numbers (below 32768); a negative value is a failure. */
#define KKM_COM_TX_QUEUE 0
#define KKM_COM_RX_QUEUE 1

/* Resolves a port name "COMn" (n from 1) to its device: the setting COMn (kkm_setting, below:
 * the environment variable KKM_COM<n>, else the line COMn= of the settings file), else
 * /dev/ttyS<n-1> (on Windows \\.\COMn, which also reaches COM10 and above). "com" may
 * be in any case; n has no leading zero. Writes a 0-terminated path of at most size - 1 bytes.
 * Returns 1, or 0 for a name that is not "COMn" or a path that does not fit. */
KKM_API int kkm_com_device(const char *name, char *path, size_t size);

/* Opens the port "COMn" for exclusive use: raw 8N1 at 19200 baud, no flow control, non-blocking.
 * Only an existing serial terminal is opened: a file, another device or the master side of a
 * pseudo-terminal (/dev/ptmx) is refused. It never becomes the controlling terminal, so its
 * hang-up sends no signal. Exclusive: TIOCEXCL keeps other unprivileged openers out, and an
 * advisory lock (flock) refuses every other opener that uses this library, privileged or not,
 * in this process or another. Queue sizes are honoured where the system allows (a tty's are
 * fixed by the kernel).
 * Returns the handle, or -1; kkm_com_last_error then tells why.
 * Once open the handle stays valid when the device goes away (an adapter pulled out, a
 * pseudo-terminal whose master closed): the device is closed at the first call that finds it gone,
 * so that the system can give its name to it again, and each later call reads and writes as for a
 * device that has gone (-1) and, at most once a second, tries to open the same device name again
 * (following links, such as a /dev/serial/by-id name, afresh), exclusively and with the settings
 * the line had. From the call that finds it back the port works as before. On Windows the same
 * holds for \\.\COMn: a read, write, purge or status call that fails (ERROR_DEVICE_REMOVED,
 * ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED and the like) finds the device gone.
 * A device named tcp://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (telnet with RFC 2217 COM-port
 * control, which sets the far port to 19200 8N1 without flow control, again after every
 * reconnect, and on kkm_com_set_mode) is a network port: HOST a name, an IPv4 address or an IPv6
 * address in brackets. The open looks HOST up and connects, waiting at most 1 s for both in all
 * (a name is looked up on a helper thread, so a name server that does not answer holds the caller
 * no longer); it fails with KKM_COM_NO_NAME for a name that is not known, KKM_COM_REFUSED when
 * nothing listens at the port, KKM_COM_TIMED_OUT when the name server or the connection gave no
 * answer in time (or there is no way to the address), KKM_COM_NO_DEVICE for a name that is not
 * tcp://HOST:PORT or rfc2217://HOST:PORT. Once open the handle stays valid: while the connection
 * is down, reads and writes give -1 as for a device that has gone, kkm_com_line tells why, and
 * each call on the port takes the next step to reconnect when its time has come (1 s after the
 * loss, then 2, 4, 8, 16 and 30 s apart; from 1 s again once a connection has carried data), each
 * attempt looking HOST up again and given 1 s, without waiting for the network or the name
 * server. A dead peer is found by TCP keep-alive within about 20 s. Every call on a network port
 * does a bounded amount of work whatever the peer sends (it takes at most 16 KB from the
 * network), and at most 64 KB wait each way; a peer that leaves the port's bytes unread (its
 * answers to telnet negotiation included) until they pass that, or sends a telnet subnegotiation
 * of more than 256 bytes, is dropped as a dead one and reconnected. What the port has to say
 * beyond its results (a telnet option the far end refuses, why a connection went) is kept for
 * kkm_com_take_note; nothing is written to standard error.
 * A network port is watched as a serial port is (kkm_com_watch), and has no group.
 * A device that is a list of devices separated by blanks (network names, device paths, "COMn"
 * for the system's device of that number; at most 8, 1024 characters in all, none twice) is one
 * line over all of them: the open opens every member and fails with the reason of the first that
 * does not open (KKM_COM_NO_DEVICE for a bad list); writes go to every member; reads hand on one
 * member's bytes at a time, another's only after 5 ms of silence from the first, so that frames
 * never mix. A member that goes is left behind while the others go on, and reopens or reconnects
 * by itself; reads and writes give -1 only while every member is gone, and kkm_com_line gives
 * KKM_COM_OK while any is up. A member's going and coming back is a note (kkm_com_take_note)
 * beginning with its name. A list cannot be watched (kkm_com_watch gives 0).
 * On Windows: CreateFileA without sharing and for overlapped transfers, GetCommState and
 * SetCommState (19200 8N1, no flow control, no abort on error), SetupComm (a request the driver
 * may decline), PurgeComm and SetCommTimeouts (no interval time-out; a read ends when its buffer
 * is full or its total time-out has passed); a named object per port also keeps out a second
 * opener that uses this library where the system's driver would admit it (Wine). Every wait on
 * the line is bounded: a read waits at most its time-out and 1 s more, a write twice its bytes'
 * time on the line and 0.5 s more; then the transfer is cancelled, so a removed adapter gives
 * -1 or a short count, never a hang. kkm_com_set_mode builds its settings with BuildCommDCBA.
 * A failed open also leaves the system's error for GetLastError() (a host outside the DLL sees
 * no kkm_com_last_error of its own): CreateFileA's, ERROR_FILE_NOT_FOUND for a name that is not
 * "COMn", ERROR_ACCESS_DENIED for a port this library holds already; for a network port
 * WSAHOST_NOT_FOUND (no such name), WSAECONNREFUSED (refused) or WSAETIMEDOUT (no answer in
 * time), and ERROR_FILE_NOT_FOUND for a name that is not a network port's. */
KKM_API int32_t kkm_com_open(const char *name, uint32_t rxQueue, uint32_t txQueue);

/* Why the calling thread's last kkm_com_open failed, one of the values below; KKM_COM_OK after
 * one that succeeded (and before the first). Per thread: a driver that opens its port on the
 * caller's thread (kkmpoll's InitPort, kkmlink's STARTKVANTOR and TESTCOM) leaves the reason for
 * the caller. Ask before the next open on the same thread, which replaces it.
 * On Windows the reason comes from CreateFileA's error: file or path not found and a device that
 * is not there give KKM_COM_NO_DEVICE; access denied, which the system gives for a port another
 * program holds, and a sharing violation give KKM_COM_BUSY; a device without serial settings
 * gives KKM_COM_NOT_TERMINAL; KKM_COM_NO_PERMISSION is never given. */
#define KKM_COM_OK 0
#define KKM_COM_NO_DEVICE 1     /* no such device, or nothing behind its node; not "COMn" */
#define KKM_COM_NO_PERMISSION 2 /* the user may not open it: see kkm_com_device_group */
#define KKM_COM_BUSY 3          /* held by another program, or already open here */
#define KKM_COM_NOT_TERMINAL 4  /* a file, another kind of device, a pseudo-terminal master */
#define KKM_COM_OTHER 5         /* anything else: the line could not be set up */
#define KKM_COM_NO_NAME 6       /* a network port's host name is not known */
#define KKM_COM_REFUSED 7       /* a network port's connection was refused: nothing listens */
#define KKM_COM_TIMED_OUT 8     /* no answer in time: from the name server or to the connection */
#define KKM_COM_GONE 9          /* a connection that was up has gone (kkm_com_line only) */
KKM_API int kkm_com_last_error(void);

/* Why the port that a driver's call just failed to open did not open, a KKM_COM_ value, for the
 * driver's host: asked on the same thread right after that call (kkmlink's STARTKVANTOR and
 * TESTCOM, kkmpoll's InitPort). On Linux the drivers and their host share this library, and it is
 * kkm_com_last_error(). On Windows each DLL holds this layer of its own, so the host's copy reads
 * what the driver's open left for GetLastError(): not found (a file, a path, a device that is not
 * there) gives KKM_COM_NO_DEVICE, access denied and a sharing violation KKM_COM_BUSY,
 * WSAHOST_NOT_FOUND KKM_COM_NO_NAME, WSAECONNREFUSED KKM_COM_REFUSED, WSAETIMEDOUT
 * KKM_COM_TIMED_OUT, no error KKM_COM_OK, anything else KKM_COM_OTHER. (kkm_com_failed_member
 * there tells only of this copy's own opens.) */
KKM_API int kkm_com_driver_error(void);

/* The member of a list port (kkm_com_open) that made the calling thread's last kkm_com_open
 * fail, with a 0 terminator, for the caller's message (the whole list when the list itself is
 * bad). Returns its length; -1 when that open succeeded or was not of a list, or the name and its
 * terminator do not fit (name is then "" when size > 0). */
KKM_API int32_t kkm_com_failed_member(char *name, size_t size);

/* A short English name of such a value ("no such device", "permission denied", "busy",
 * "not a serial terminal", "failed", "no such host name", "connection refused", "timed out",
 * "connection gone", "ok"), for logs; never null. */
KKM_API const char *kkm_com_error_name(int error);

/* The name of the group that owns the device of port "COMn" (after symbolic links), for example
 * "dialout": the group a user joins to be allowed to open it. Copies it with a 0 terminator into
 * group (at most size bytes). Returns its length, or -1 when the device does not exist, its group
 * may not both read and write it (joining the group would not help), the group has no name, or
 * the name does not fit. On Windows no group stands between a user and a port: group
 * is "" and the result 0 (-1 for a null or empty buffer). */
KKM_API int32_t kkm_com_device_group(const char *name, char *group, size_t size);

/* Applies a mode text "COMn:baud,parity,data,stop" (for example "COM2:19200,n,8,1"), or the same
 * without the "COMn:" prefix, to the port; settings not named stay as they are. Parity is one of
 * n, e, o, m, s; data 5 to 8; stop 1 or 2; blanks around fields are allowed, and fields may be
 * left off from the end. Returns 1, or 0 for a malformed text, an unsupported value or a failure
 * to apply it; after 0 the line is as it was. (A pseudo-terminal always keeps 8 data bits and no
 * parity, so other values give 0 there.) */
KKM_API int kkm_com_set_mode(int32_t handle, const char *mode);

/* Sets the queue sizes; returns 1, or 0 for a bad handle. Sizes the system cannot take are
 * accepted and the system's own are kept. */
KKM_API int kkm_com_set_queues(int32_t handle, uint32_t rxQueue, uint32_t txQueue);

/* Copies up to n bytes that have already arrived; never waits. Returns their number (0 when
 * none), or -1 for a bad handle or a device that has gone. */
KKM_API int32_t kkm_com_read(int32_t handle, void *buffer, uint32_t n);

/* Reads until n bytes are in or total_ms milliseconds have passed since the call began,
 * whichever comes first. Returns the number read (0 on time-out with nothing), or -1 for a bad
 * handle or a device that has gone (after waiting at most total_ms). */
KKM_API int32_t kkm_com_read_timeout(int32_t handle, void *buffer, uint32_t n, uint32_t total_ms);

/* Queues n bytes for sending without blocking the caller for long. Returns the number taken, or
 * -1 for a bad handle or a device that has gone. */
KKM_API int32_t kkm_com_write(int32_t handle, const void *buffer, uint32_t n);

/* Discards the transmit queue (KKM_COM_TX_QUEUE) or the receive queue (KKM_COM_RX_QUEUE).
 * Returns 1, or 0 for a bad handle or queue. */
KKM_API int kkm_com_flush(int32_t handle, int queue);

/* How the port's line stands now, for a driver that tells its host.
 * error: KKM_COM_OK while the line is up; while a network port's connection is down, why:
 * KKM_COM_GONE (it was up and has gone: the peer closed or reset it, was found dead, or was
 * dropped for flooding the port), or how the latest attempt to reconnect failed
 * (KKM_COM_NO_NAME, KKM_COM_REFUSED, KKM_COM_TIMED_OUT). A serial device gives KKM_COM_OK; a
 * read of -1 tells that it has gone.
 * received: the bytes that kkm_com_read and kkm_com_read_timeout have handed over since the open;
 * it only grows, so a driver that sees it stand still while it polls knows the line is silent.
 * Returns 1, or 0 for a bad handle or a null pointer. */
typedef struct KkmComLine {
    int32_t error;
    uint32_t reserved; /* 0 */
    uint64_t received;
} KkmComLine;
KKM_API int kkm_com_line(int32_t handle, KkmComLine *line);

/* Takes the oldest note the port holds that no one has taken: something a network port has to
 * say beyond its results, in English, beginning with its name (for example
 * "rfc2217://box:2217: does not take the telnet option COM-PORT-OPTION (44)"), for the caller's
 * trace. Copies it with a 0 terminator, cut to size - 1 bytes, and returns its whole length; -1
 * when there is none, for a bad handle, and always for a serial device. At most 8 wait; an older
 * one makes way for a new one. */
KKM_API int32_t kkm_com_take_note(int32_t handle, char *text, size_t size);

/* What both drivers tell their hosts of the line (kkmlink's NotifyLineState and
 * NotifyLineDetail, kkmpoll's ChannelLineState and ChannelLineDetail): its device or connection
 * has gone, is back, why it is down, that it is up but nothing answers, or that the line trace
 * cannot be written. */
enum KkmLineState {
    KKM_LINE_GONE = 0,        /* a read finds the device or the connection gone */
    KKM_LINE_BACK = 1,        /* it reads again */
    KKM_LINE_NO_NAME = 2,     /* a network port is down: its host name is not known */
    KKM_LINE_REFUSED = 3,     /* down: the connection is refused */
    KKM_LINE_TIMED_OUT = 4,   /* down: no answer in time, from the name server or the address */
    KKM_LINE_DROPPED = 5,     /* down: a connection that was up has gone (or was dropped) */
    KKM_LINE_SILENT = 6,      /* up, but nothing has come from the line for a while of polls */
    KKM_LINE_ANSWERS = 7,     /* after KKM_LINE_SILENT: bytes come again */
    KKM_LINE_TRACE_FAILED = 8 /* the line trace (TRACE) cannot be opened or written; it is off */
};

/* Clears a pending line error (break, framing, overrun). Returns 1, or 0 for a bad handle. */
KKM_API int kkm_com_clear_error(int32_t handle);

/* Closes the port. Returns 1, or 0 for a bad handle. */
KKM_API int kkm_com_close(int32_t handle);

/* A port's readiness on the calling thread's loop, for a driver that answers the line as soon as
 * bytes arrive instead of at its timer's pace.
 *
 * kkm_com_watch: from now on proc(context, handle) is called on the calling thread, from its
 * loop (kkm_run_loop, kkm_pump, kkm_wait_serving, or a foreign loop woken by kkm_loop_fd), when
 * bytes have arrived on the port that nobody has read yet. It is level-triggered: while unread
 * bytes remain, every round of the loop calls proc again, so proc reads what it is given (with
 * kkm_com_read) or ends the watch. proc is never called while an earlier call of the same watch
 * still runs (also when proc runs a nested loop, which then does not wake for this port). When
 * the device goes away (hang-up or error) proc is called once more, where a read gives -1, and
 * the watch ends by itself; closing the port ends it too. Once the port has opened its device
 * again (kkm_com_open), it may be watched anew. A network port's watch waits on the connection
 * of the moment and follows each new one by itself: when the connection goes, proc is called
 * once (a read gives -1), the watch then sleeps while the port is down (the calls made on the
 * port, such as a driver's tick, reconnect it) and wakes for the bytes of the next connection;
 * bytes the port holds beyond what a read took call proc again, as unread bytes of a device do,
 * and telnet negotiation alone may call it for nothing to read (a read gives 0). A port has at
 * most one watch on a
 * thread. Returns the watch's identifier, never 0 and not reused within a process run; 0 for a
 * bad handle, a port this thread already watches, a null proc, or where the platform cannot
 * watch ports.
 *
 * kkm_com_unwatch: ends a watch of the calling thread; safe from inside its proc. Returns 1 when
 * it existed.
 *
 * On Windows the wait is an overlapped WaitCommEvent (for a network port an event the socket
 * sets through WSAEventSelect, for FD_READ and FD_CLOSE); its completion is posted to a hidden
 * message-only window of the watching thread, so that any loop that dispatches the thread's
 * messages (the host's own GetMessage loop too) runs proc. */
typedef void (*KkmPortProc)(void *context, int32_t handle);
KKM_API uint32_t kkm_com_watch(int32_t handle, KkmPortProc proc, void *context);
KKM_API int kkm_com_unwatch(uint32_t watchId);

/* ---- Settings ------------------------------------------------------------------------------ */

/* The system's one settings file is $XDG_CONFIG_HOME/tavrelok/ports, or ~/.config/tavrelok/ports
 * when XDG_CONFIG_HOME is unset, empty or not an absolute path. It holds lines KEY=VALUE, for
 * example "COM2=/dev/serial/by-id/usb-...": blanks around the key and the value are ignored,
 * and so are blank lines, lines whose first other character is # and lines without "=". A key
 * matches in any case; when it stands on several lines the last one counts. A missing file, or
 * one that is not a regular file, holds nothing. The file is read on every call, so an edit
 * counts from the next call on.
 *
 * kkm_setting: the value of key (letters, digits and "_", at most 64; for example "COM2",
 * "TRACE"): the environment variable KKM_<key> when it is set and not empty, else the file's
 * line. An empty value counts as unset. Copies it with a 0 terminator into value (at most size
 * bytes). Returns its length, or -1 when it is unset, the key is not such a name, or the value
 * and its terminator do not fit (value is then "" when size > 0).
 *
 * kkm_settings_file: the file's path in the same way (length, or -1 when it does not fit or no
 * home folder is known).
 *
 * On Windows the file is %APPDATA%\tavrelok\ports (-1 when APPDATA is unset or not an absolute
 * path; its path is given in UTF-8), read only when it is a file on a disk; the variables are the
 * process's environment (GetEnvironmentVariableA), so SetEnvironmentVariable counts too. */
KKM_API int32_t kkm_setting(const char *key, char *value, size_t size);
KKM_API int32_t kkm_settings_file(char *path, size_t size);

/* ---- Places ------------------------------------------------------------------------------- */

/* kkm_data_folder: the user's own folder for the program's data: on Windows
 * %LOCALAPPDATA%\tavrelok, in UTF-8, made (the folder itself, not its parents) when `make` is
 * not 0 and it is missing. On POSIX there is none: the launcher starts the program from a folder
 * of the user's own. Copies the path with a 0 terminator into path (at most size bytes) and
 * returns its length, or -1 when there is none, LOCALAPPDATA is unset or not an absolute path,
 * the folder cannot be made or the path does not fit (path is then "" when size > 0). */
KKM_API int32_t kkm_data_folder(char *path, size_t size, int make);

/* ---- Files and the clock ------------------------------------------------------------------- */

/* A file of whole records that must be on the disk before a driver acknowledges what they hold
 * (kkmpoll's report journal). Handles are small non-negative numbers; a negative value is a
 * failure. A handle is used by one thread at a time.
 *
 * kkm_file_open: opens a regular file for reading and writing, creating it when missing (with
 * the permissions 0666 less the umask); a file it creates is flushed into its folder at once, so
 * that the file survives a crash. Anything but a regular file (a device, a FIFO, a folder) is
 * refused. Other programs may read, rename and delete the file while it is open. On Windows a
 * path that is valid UTF-8 is taken as UTF-8, any other in the ANSI code page.
 * kkm_file_size: its size in bytes, -1 on failure.
 * kkm_file_read_at: reads up to n bytes from offset; the number read, 0 at the end, -1 on
 * failure.
 * kkm_file_write_at: writes n bytes at offset; 1 when all of them were written, else 0 (some may
 * have been).
 * kkm_file_truncate: cuts (or extends with zeros) the file to size bytes; 1 or 0.
 * kkm_file_sync: waits until what was written is on the disk (fsync, FlushFileBuffers); 1 or 0.
 * A failed sync is a failure for good: the data may be lost, and a second try proves nothing.
 * kkm_file_lock: takes the file's write lock, which one handle holds at a time: every writer of
 * the file takes it, so that one appends while the others wait (two handles of one process
 * exclude each other too). Waits up to timeout_ms while another handle holds it (0: does not
 * wait); 1 when held, 0 on time-out or when the file system cannot lock. The lock is advisory
 * and keeps no reader out: it covers one byte far beyond the end of any such file, since a lock
 * on Windows forbids the reads of the bytes it covers. It goes with kkm_file_unlock, with the
 * handle's close, and with the process, also when it dies.
 * kkm_file_unlock: lets the lock go; 1 or 0.
 * kkm_file_close: 1, or 0 for a bad handle. */
KKM_API int32_t kkm_file_open(const char *path);
KKM_API int64_t kkm_file_size(int32_t handle);
KKM_API int32_t kkm_file_read_at(int32_t handle, int64_t offset, void *buffer, uint32_t n);
KKM_API int kkm_file_write_at(int32_t handle, int64_t offset, const void *buffer, uint32_t n);
KKM_API int kkm_file_truncate(int32_t handle, int64_t size);
KKM_API int kkm_file_sync(int32_t handle);
KKM_API int kkm_file_lock(int32_t handle, int32_t timeout_ms);
KKM_API int kkm_file_unlock(int32_t handle);
KKM_API int kkm_file_close(int32_t handle);

/* The time now: milliseconds since 1970-01-01 00:00 UTC, and the local time's offset from UTC
 * at this moment in minutes (east positive, daylight saving included). Either pointer may be
 * null. */
KKM_API void kkm_wall_clock(int64_t *utcMs, int32_t *offsetMinutes);

/* ---- The "C" conventions ------------------------------------------------------------------- */

/* vsnprintf and strtod with the "C" locale's conventions (a '.' before the decimals) whatever
 * locale the calling thread or the program has taken (a Qt program takes the user's): for the
 * files and lines whose numbers are fixed. The contracts are vsnprintf's and strtod's; only the
 * calling thread's locale is switched, for the length of the call. */
KKM_API int kkm_vsnprintf_c(char *buffer, size_t size, const char *format, va_list args);
KKM_API double kkm_strtod_c(const char *text, char **end);

/* ---- The console --------------------------------------------------------------------------- */

/* For a command-line program that writes UTF-8 to standard output and error: on Windows, when
 * either is a console, the console is switched to UTF-8 (code page 65001) and back to its own
 * page when the program ends, so that its Russian reads as written; elsewhere, and on Windows
 * when both go to a file or a pipe, nothing is done. */
KKM_API void kkm_console_utf8(void);

/* ---- Programs ------------------------------------------------------------------------------ */

/* How the program that kkm_run_program ran ended; *code says more:
 * exited: its exit status; signalled (or not to be waited for): the signal; timed out: it still
 * ran when the time was over, and was ended; not started: an errno value (ENOENT, EACCES). */
#define KKM_RUN_EXITED 0
#define KKM_RUN_SIGNALLED 1
#define KKM_RUN_TIMED_OUT 2
#define KKM_RUN_NOT_STARTED 3

/* Runs the program `path` (a path: never looked up on the PATH, never given to a shell) with the
 * argc arguments args after its own name, standard input from the null device, standard output
 * and error both into the file `log` (created, or emptied), in a group of its own: a process
 * group, on Windows a job object. Waits for it at most timeout_ms milliseconds (negative: without
 * limit). When it has ended, or the time is over, every process of its group that still runs is
 * ended (SIGKILL; TerminateJobObject), so that nothing it started outlives the call. Texts are
 * UTF-8. Returns a KKM_RUN_ value and sets *code (code may be null).
 * On Windows the program runs without a console window; the arguments become one command line,
 * quoted as the C runtime splits it again; a start that fails gives ENOENT for a program that is
 * not there, EACCES for one that may not be run, ENOEXEC for a file that is no program, else
 * EINVAL. */
KKM_API int kkm_run_program(const char *path, const char *const *args, uint32_t argc,
                            const char *log, int32_t timeout_ms, int32_t *code);

/* ---- Libraries ----------------------------------------------------------------------------- */

/* Keeps the library or program that holds `address` loaded until the process ends, for one that
 * runs a thread of its own that an unload could neither wait for nor leave running. Returns 1
 * when it stays loaded; a thread of it then ends with the process. 0 where no such pinning is
 * needed or it failed: the library may be unloaded, and waits for its threads while it is.
 * On Windows a library is unloaded under the loader lock, which an ending thread needs too, so
 * it pins the module (GetModuleHandleEx); on Linux an unload can wait for a thread, and it
 * gives 0. */
KKM_API int kkm_pin_module(const void *address);

/* ---- Code pages ---------------------------------------------------------------------------- */

#if defined(_WIN32)
/* windows.h makes these names macros for the system's own conversions (whose tables follow the
 * system's code pages); here they name the platform's fixed tables. On Windows include
 * windows.h before this header. */
#undef AnsiToOemBuff
#undef OemToAnsiBuff
#endif

/* Windows-1251 (the host's ANSI page) to code page 866 (the registers' OEM page) and back, n
 * bytes; src and dst may be the same buffer. A character without a counterpart becomes '?'. */
KKM_API void AnsiToOemBuff(const char *src, char *dst, uint32_t n);
KKM_API void OemToAnsiBuff(const char *src, char *dst, uint32_t n);

/* Windows-1251 to UTF-8: converts srcLen bytes (stopping early at a 0 byte) into dst, which
 * always ends with a 0 byte when dstSize > 0; never writes a partial character. Returns the
 * number of bytes written before the 0. */
KKM_API size_t kkm_ansi_to_utf8(const char *src, size_t srcLen, char *dst, size_t dstSize);

/* UTF-8 to Windows-1251, the same contract; a character without a counterpart, or a malformed
 * sequence, becomes '?'. */
KKM_API size_t kkm_utf8_to_ansi(const char *src, size_t srcLen, char *dst, size_t dstSize);

#ifdef __cplusplus
}
#endif

#endif /* KKMPLATFORM_H */
