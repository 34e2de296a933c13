/* The example host's system on Windows: a window of its own class and the thread's message loop,
 * as any Windows program has them, LoadLibrary and a console control handler. It needs nothing
 * of the platform layer: the window handle given to Init is the HWND. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host_system.h"

const char *const host_default_library = "kkmpoll.dll";
const char *const host_port_help = "COMn is \\\\.\\COMn";

static const char kClassName[] = "KkmpollHostWindow";
static volatile LONG stopRequested = 0;

static BOOL WINAPI on_control(DWORD type) {
    (void)type;
    InterlockedExchange(&stopRequested, 1);
    return TRUE;
}

void host_start(void) {
    /* The C runtime here has no line buffering; unbuffered keeps a log file whole at any stop. */
    setvbuf(stdout, NULL, _IONBF, 0);
    SetConsoleCtrlHandler(on_control, TRUE);
}

int host_stop_requested(void) {
    return InterlockedCompareExchange(&stopRequested, 0, 0) != 0;
}

double host_now_seconds(void) {
    return (double)GetTickCount64() / 1000.0;
}

/* GetProcAddress gives a FARPROC; copy it into the typed pointer. */
static int bind(HMODULE library, const char *name, void *function, size_t size) {
    FARPROC symbol = GetProcAddress(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "kkmpoll_host: %s not found in the driver\n", name);
        return 0;
    }
    memcpy(function, &symbol, size);
    return 1;
}

#define BIND(d, f) bind((HMODULE)(d)->library, #f, &(d)->f, sizeof((d)->f))

int host_load_driver(Driver *d, const char *path) {
    memset(d, 0, sizeof *d);
    d->library = (void *)LoadLibraryA(path);
    if (d->library == NULL) {
        fprintf(stderr, "kkmpoll_host: cannot load %s: error %lu\n", path, GetLastError());
        return 0;
    }
    if (BIND(d, Init) && BIND(d, InitPort) && BIND(d, OpenChannel) && BIND(d, CloseChannel) &&
        BIND(d, Done) && BIND(d, GetType) && BIND(d, GetChannelCount)) {
        return 1;
    }
    host_unload_driver(d);
    return 0;
}

void host_unload_driver(Driver *d) {
    if (d->library != NULL) FreeLibrary((HMODULE)d->library);
    d->library = NULL;
}

typedef struct Window {
    HostProc proc;
    void *context;
} Window;

static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA *create = (const CREATESTRUCTA *)lParam;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)create->lpCreateParams);
    }
    const Window *w = (const Window *)GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    if (w != NULL && message >= WM_USER) {
        return w->proc(w->context, message, (uint32_t)wParam, (intptr_t)lParam);
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        HeapFree(GetProcessHeap(), 0, (void *)w);
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

KkmWindow host_create_window(HostProc proc, void *context) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 0;
    Window *w = HeapAlloc(GetProcessHeap(), 0, sizeof *w);
    if (w == NULL) return 0;
    w->proc = proc;
    w->context = context;
    HWND hwnd = CreateWindowExA(0, kClassName, "kkmpoll_host", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                wc.hInstance, w);
    if (hwnd == NULL) {
        HeapFree(GetProcessHeap(), 0, w);
        return 0;
    }
    /* The driver takes the handle as its 32 bits, which is all a window handle uses. */
    return (KkmWindow)(uintptr_t)hwnd;
}

void host_destroy_window(KkmWindow window) {
    DestroyWindow((HWND)(intptr_t)(int32_t)window);
}

void host_serve(int ms) {
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    for (ULONGLONG now = GetTickCount64(); now < end && !host_stop_requested();
         now = GetTickCount64()) {
        /* The driver's SendMessageA from its poll thread is served inside PeekMessage. */
        MsgWaitForMultipleObjectsEx(0, NULL, (DWORD)(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void host_ansi_to_utf8(const char *ansi, char *out, size_t size) {
    WCHAR wide[256];
    if (size == 0) return;
    out[0] = '\0';
    const int n = MultiByteToWideChar(1251, 0, ansi, -1, wide, (int)(sizeof wide / sizeof *wide));
    if (n <= 0) return;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, NULL, NULL) <= 0) out[0] = '\0';
}

void host_port_device(const char *portName, char *device, size_t size) {
    snprintf(device, size, "\\\\.\\%s", portName);
}

/* The driver's platform layer is inside its DLL; what a Windows host has is the thread's last
 * error, which the driver leaves as opening the port set it. */
void host_port_failure(const char *portName, char *reason, size_t size) {
    const DWORD error = GetLastError();
    char text[128] = "";
    (void)portName;
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                       text, sizeof text, NULL) == 0) {
        text[0] = '\0';
    }
    /* The system's text ends with a line end. */
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) {
        text[--n] = '\0';
    }
    if (error == ERROR_FILE_NOT_FOUND) {
        snprintf(reason, size, "no such device (system error %lu: %s)", error, text);
    } else if (error == ERROR_ACCESS_DENIED) {
        snprintf(reason, size, "busy (system error %lu: %s)", error, text);
    } else {
        snprintf(reason, size, "system error %lu: %s", error, text);
    }
}
