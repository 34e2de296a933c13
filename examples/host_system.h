/*
 * What the example host needs of its system: loading the driver, a window that its loop serves,
 * a stop request, a clock and the code page for printing. host_posix.c builds it on the platform
 * API and dlopen; host_win32.c on a Win32 window and message loop, as a Windows host would.
 */
#ifndef HOST_SYSTEM_H
#define HOST_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

#include "kkmpoll.h"

/* The driver's exports, bound by name, with the exports' calling convention. */
typedef struct Driver {
    void *library;
    int32_t(KKM_CALL *Init)(KkmWindow window, int32_t message);
    int32_t(KKM_CALL *InitPort)(int32_t port);
    int32_t(KKM_CALL *OpenChannel)(int32_t machineNumber, int32_t unused);
    int32_t(KKM_CALL *CloseChannel)(int32_t machineNumber);
    int32_t(KKM_CALL *Done)(void);
    int32_t(KKM_CALL *GetType)(void);
    int32_t(KKM_CALL *GetChannelCount)(void);
} Driver;

/* The window procedure: the driver's notifications arrive here on the host's thread. */
typedef int32_t (*HostProc)(void *context, uint32_t message, uint32_t wParam, intptr_t lParam);

extern const char *const host_default_library;
extern const char *const host_port_help;

/* Line-buffered output and the stop request (Ctrl+C, SIGTERM). */
void host_start(void);
int host_stop_requested(void);
double host_now_seconds(void);

/* 1 when every export was found; a message on stderr otherwise. */
int host_load_driver(Driver *d, const char *path);
void host_unload_driver(Driver *d);

/* A window of the calling thread; 0 on failure. */
KkmWindow host_create_window(HostProc proc, void *context);
void host_destroy_window(KkmWindow window);

/* Serves the calling thread's messages for up to ms milliseconds. */
void host_serve(int ms);

/* Windows-1251 to UTF-8, always terminated. */
void host_ansi_to_utf8(const char *ansi, char *out, size_t size);
/* The device the driver opens for COMn, for messages; "?" when unknown. */
void host_port_device(const char *portName, char *device, size_t size);
/* Why the port did not open, for a message; called on the thread of InitPort right after it
 * failed. Always terminated. */
void host_port_failure(const char *portName, char *reason, size_t size);

#endif
