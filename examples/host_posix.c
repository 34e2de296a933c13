/* The example host's system on Linux: the platform API's window and loop, dlopen, signals. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "host_system.h"
#include "kkmplatform.h"

#ifndef KKMPOLL_DEFAULT_LIBRARY
#define KKMPOLL_DEFAULT_LIBRARY "libkkmpoll.so.1" /* the runtime package's name of it */
#endif

const char *const host_default_library = KKMPOLL_DEFAULT_LIBRARY;
const char *const host_port_help =
    "COMn is the device in KKM_COMn,\n"
    "             else COMn= of ~/.config/tavrelok/ports, else /dev/ttyS<n-1>";

/* The handler may run between any two instructions, and volatile sig_atomic_t is the type ISO C
   lets it write. Nothing sets the flag back to 0, so a stop request stays in force. */
static volatile sig_atomic_t stopRequested = 0;

static void on_signal(int sig) {
    (void)sig;
    stopRequested = 1;
}

void host_start(void) {
    /* Line buffering shows each line at once even when stdout is a pipe or a file; setvbuf has to
       come before the first output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    /* With sa_flags 0 there is no SA_RESTART, so a blocking system call that the signal interrupts
       can fail with EINTR instead of resuming. */
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
}

int host_stop_requested(void) {
    return stopRequested;
}

/* Only differences between two results mean anything: the monotonic clock has an arbitrary start
   and does not jump when the wall clock is set. */
double host_now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* dlsym gives an object pointer; copy it into the function pointer (ISO C has no cast). */
static int bind(void *library, const char *name, void *function, size_t size) {
    void *symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "kkmpoll_host: %s not found in the driver\n", name);
        return 0;
    }
    /* `size` is that of the function pointer and must not exceed sizeof symbol; POSIX gives both
       kinds of pointer the same representation. */
    memcpy(function, &symbol, size);
    return 1;
}

/* `f` serves as both the member of Driver and the exported symbol, so the two must be spelled
   alike. */
#define BIND(d, f) bind((d)->library, #f, &(d)->f, sizeof((d)->f))

int host_load_driver(Driver *d, const char *path) {
    memset(d, 0, sizeof *d);
    /* RTLD_NOW makes an unresolved function fail here, with a dlerror text, rather than at its
       first call. */
    d->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (d->library == NULL) {
        fprintf(stderr, "kkmpoll_host: cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    /* The chain stops at the first missing symbol, so one name is reported. After a 0 return no
       pointer in `d` may be called. */
    if (BIND(d, Init) && BIND(d, InitPort) && BIND(d, OpenChannel) && BIND(d, CloseChannel) &&
        BIND(d, Done) && BIND(d, GetType) && BIND(d, GetChannelCount)) {
        return 1;
    }
    host_unload_driver(d);
    return 0;
}

void host_unload_driver(Driver *d) {
    if (d->library != NULL) dlclose(d->library);
    /* Clearing the handle makes a second unload do nothing. */
    d->library = NULL;
}

KkmWindow host_create_window(HostProc proc, void *context) {
    return kkm_create_window(proc, context);
}

void host_destroy_window(KkmWindow window) {
    kkm_destroy_window(window);
}

void host_serve(int ms) {
    kkm_pump(ms);
}

void host_ansi_to_utf8(const char *ansi, char *out, size_t size) {
    kkm_ansi_to_utf8(ansi, strlen(ansi), out, size);
}

void host_port_device(const char *portName, char *device, size_t size) {
    if (!kkm_com_device(portName, device, size)) snprintf(device, size, "?");
}

void host_port_failure(const char *portName, char *reason, size_t size) {
    const int error = kkm_com_last_error();
    char group[64] = "";
    /* The group hint needs both a permission error and a group name that was found; otherwise the
       error name stands alone. */
    if (error == KKM_COM_NO_PERMISSION && kkm_com_device_group(portName, group, sizeof group) > 0) {
        snprintf(reason, size, "%s (join the group %s)", kkm_com_error_name(error), group);
    } else {
        snprintf(reason, size, "%s", kkm_com_error_name(error));
    }
}
