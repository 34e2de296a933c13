/*
 * kkmlink_host: a small Win32 host of kkmlink.dll, as the catalogue program uses it: the nine
 * exports bound by ordinal with GetProcAddress, a window of its own that answers LinkNotify from
 * a goods file, and the thread's message loop, which also runs the link's timer.
 *
 *   kkmlink_host [-t SECONDS] PORT NUMBER GOODSFILE serve COUNT
 *   kkmlink_host [-t SECONDS] PORT NUMBER GOODSFILE receive
 *   kkmlink_host [-t SECONDS] PORT NUMBER GOODSFILE send ITEMS
 *   kkmlink_host [-t SECONDS] PORT NUMBER GOODSFILE items ITEM...
 *
 * serve: answers the register's queries and reports until COUNT of them have been seen, then
 * runs briefly on so that the last answer goes out. receive: receives the register's base
 * and prints every item. send: loads the base and ends the load once ITEMS items are in. items:
 * loads the items listed (SENDITEMSTO, ordinal 12) into the register's slot, as the link names it
 * (SLOTOFMACHINENUMBER, ordinal 13), and prints each one the register took.
 * Prints one line per notification, and at the end how many ticks of the link's timer the
 * loop dispatched; exit status 0 when the run ended as asked.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* windows.h has a type of that name; the export is bound by ordinal here anyway. */
#define TIMERPROC KKMLINK_TIMERPROC
#include "kkmlink.h"
#undef TIMERPROC

#define RECORD_SIZE 55
#define GRACE_MS 200

typedef void(KKM_CALL *WepFn)(int16_t);
typedef int16_t(KKM_CALL *TestcomFn)(int16_t);
typedef int16_t(KKM_CALL *StartFn)(int16_t, KkmWindow);
typedef int16_t(KKM_CALL *AddFn)(uint32_t);
typedef void(KKM_CALL *DeleteFn)(uint32_t);
typedef void(KKM_CALL *ModeFn)(void);
typedef int16_t(KKM_CALL *ItemsFn)(int16_t, const uint16_t *, int16_t);
typedef int16_t(KKM_CALL *SlotFn)(uint32_t);

static const char *const kNames[9] = {
    "WEP",          "TESTCOM",         "STARTKVANTOR", "ADDMACHINENUMBER", "DELETEMACHINENUMBER",
    "SENDBASEMODE", "RECEIVEBASEMODE", "SENDOPENCASE", "TIMERPROC"};

typedef enum Mode { ModeServe, ModeReceive, ModeSend, ModeItems } Mode;

#define MAX_ITEMS 1001

typedef struct Host {
    const char *goodsPath;
    Mode mode;
    unsigned long target; /* serve: queries and reports; send: items */
    unsigned long seen;
    int phase;    /* the last phase reported */
    int started;  /* a transfer was reported running */
    int finished; /* the run has reached its end */
    ModeFn sendBaseMode;
} Host;

static Host g_host;

/* ---- The goods file ----------------------------------------------------------------------------
 */

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* The first record of the code; 1 when found. */
static int find_record(int32_t code, unsigned char record[RECORD_SIZE]) {
    FILE *f = fopen(g_host.goodsPath, "rb");
    if (f == NULL) return 0;
    int found = 0;
    while (!found && fread(record, 1, RECORD_SIZE, f) == RECORD_SIZE) {
        found = (int16_t)(record[0] | record[1] << 8) == code;
    }
    fclose(f);
    return found;
}

/* The 24-byte goods block of a record, in host order. */
static void fill_goods(const unsigned char *record, unsigned char *block) {
    memset(block, 0, KKM_GT_SIZE);
    memcpy(block + KKM_GT_BARCODE, record + 39, KKM_BARCODE_SIZE);
    put32(block + KKM_GT_PRICE, le32(record + 31));
    put32(block + KKM_GT_QUANTITY, le32(record + 27));
    block[KKM_GT_FLAGS] = (record[53] | record[54]) != 0 ? KKM_GT_PIECE_GOODS : 0;
    block[KKM_GT_GROUP] = record[37];
    block[KKM_GT_SECTION] = record[35];
}

static void print_hex(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n && bytes[i] != 0; ++i) printf("%02X", bytes[i]);
}

/* ---- LinkNotify --------------------------------------------------------------------------------
 */

static int32_t on_notify(uint32_t code, intptr_t lParam) {
    unsigned char *block = (unsigned char *)lParam;
    unsigned char record[RECORD_SIZE];
    switch (code) {
        case NotifyGoodsQuery: {
            const int32_t item = (int32_t)le32(block);
            ++g_host.seen;
            const int found = find_record(item, record);
            printf("goods query %d: %s\n", item, found ? "found" : "unknown");
            if (!found) return 0;
            fill_goods(record, block);
            return 1;
        }
        case NotifyNameQuery: {
            const int32_t item = (int32_t)le32(block);
            ++g_host.seen;
            const int found = find_record(item, record);
            printf("name query %d: %s\n", item, found ? "found" : "unknown");
            if (!found) return 0;
            memcpy(block, record + 2, KKM_NAME_SIZE);
            block[KKM_NAME_SIZE] = 0;
            return 1;
        }
        case NotifyBarcodeQuery:
            ++g_host.seen;
            printf("barcode query %.13s: unknown\n", (const char *)block);
            return 0;
        case NotifyItemReport:
            ++g_host.seen;
            printf("item report kind %u section %u code %d price %u quantity %u\n",
                   block[KKM_IR_KIND], block[KKM_IR_SECTION], (int32_t)le32(block + KKM_IR_CODE),
                   le32(block + KKM_IR_PRICE), le32(block + KKM_IR_QUANTITY));
            return 1;
        case NotifyShortReport:
            ++g_host.seen;
            printf("short report kind %u value %u\n", block[KKM_SR_KIND],
                   (unsigned)(block[KKM_SR_VALUE] | block[KKM_SR_VALUE + 1] << 8));
            return 1;
        case NotifyLoadGoods: {
            const int32_t item = (int32_t)le32(block);
            if (!find_record(item, record)) return 0;
            fill_goods(record, block);
            return 1;
        }
        case NotifyLoadName: {
            const int32_t item = (int32_t)le32(block);
            if (!find_record(item, record)) return 0;
            memcpy(block, record + 2, KKM_NAME_SIZE);
            return 1;
        }
        case NotifyBaseItem: {
            const unsigned item = (unsigned)(block[KKM_BI_NUMBER] | block[KKM_BI_NUMBER + 1] << 8);
            if (block[KKM_BI_BARCODE] == KKM_NO_ITEM) {
                printf("base item %u: none\n", item);
                return 0;
            }
            printf("base item %u: name ", item);
            print_hex(block + KKM_BI_NAME, KKM_NAME_SIZE);
            printf(" barcode %.13s price %u quantity %u flags %u group %u section %u\n",
                   (const char *)(block + KKM_BI_BARCODE), le32(block + KKM_BI_PRICE),
                   le32(block + KKM_BI_QUANTITY), block[KKM_BI_FLAGS], block[KKM_BI_GROUP],
                   block[KKM_BI_SECTION]);
            return 0;
        }
        case NotifyItemLoaded: {
            const unsigned item = (unsigned)(block[KKM_BI_NUMBER] | block[KKM_BI_NUMBER + 1] << 8);
            if (block[KKM_BI_BARCODE] == KKM_NO_ITEM) {
                printf("item loaded %u: none\n", item);
                return 0;
            }
            printf("item loaded %u: name ", item);
            print_hex(block + KKM_BI_NAME, KKM_NAME_SIZE);
            printf(" price %u\n", le32(block + KKM_BI_PRICE));
            return 0;
        }
        case NotifyReceiveRestart:
            printf("receive restart\n");
            return 0;
        case NotifyProgress: {
            const int phase = (int)KKM_PROGRESS_PHASE(lParam);
            const unsigned item = KKM_PROGRESS_ITEM(lParam);
            if (phase != g_host.phase) printf("progress phase %d item %u\n", phase, item);
            g_host.phase = phase;
            if (phase != KKM_PHASE_IDLE) g_host.started = 1;
            if ((g_host.mode == ModeReceive || g_host.mode == ModeItems) && g_host.started &&
                phase == KKM_PHASE_IDLE)
                g_host.finished = 1;
            if (g_host.mode == ModeSend && phase == KKM_PHASE_SEND && item >= g_host.target &&
                !g_host.finished) {
                g_host.finished = 1;
                printf("sent %u items\n", item);
            }
            return 0;
        }
        default:
            return 0;
    }
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == KKM_LINK_NOTIFY) return on_notify((uint32_t)wParam, (intptr_t)lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

/* ---- Program -----------------------------------------------------------------------------------
 */

static void usage(void) {
    fprintf(stderr,
            "usage: kkmlink_host [-t SECONDS] PORT NUMBER GOODSFILE serve COUNT|receive|send "
            "ITEMS|items ITEM...\n");
}

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    unsigned long seconds = 60;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "-t") == 0) {
        seconds = strtoul(argv[arg + 1], NULL, 10);
        arg += 2;
    }
    if (argc - arg < 4) {
        usage();
        return 2;
    }
    const int port = atoi(argv[arg]);
    const uint32_t number = (uint32_t)strtoul(argv[arg + 1], NULL, 10);
    g_host.goodsPath = argv[arg + 2];
    const char *mode = argv[arg + 3];
    if (strcmp(mode, "serve") == 0 && argc - arg == 5) {
        g_host.mode = ModeServe;
        g_host.target = strtoul(argv[arg + 4], NULL, 10);
    } else if (strcmp(mode, "send") == 0 && argc - arg == 5) {
        g_host.mode = ModeSend;
        g_host.target = strtoul(argv[arg + 4], NULL, 10);
    } else if (strcmp(mode, "receive") == 0 && argc - arg == 4) {
        g_host.mode = ModeReceive;
    } else if (strcmp(mode, "items") == 0 && argc - arg > 4 && argc - arg - 4 <= MAX_ITEMS) {
        g_host.mode = ModeItems;
    } else {
        usage();
        return 2;
    }

    HMODULE library = LoadLibraryA("kkmlink.dll");
    if (library == NULL) {
        fprintf(stderr, "kkmlink_host: cannot load kkmlink.dll: error %lu\n", GetLastError());
        return 1;
    }
    /* By ordinal, as the catalogue program binds them; the names must lead to the same code. */
    FARPROC exports[9];
    for (int i = 0; i < 9; ++i) {
        exports[i] = GetProcAddress(library, MAKEINTRESOURCEA(i + 1));
        if (exports[i] == NULL || GetProcAddress(library, kNames[i]) != exports[i]) {
            fprintf(stderr, "kkmlink_host: ordinal %d is not %s\n", i + 1, kNames[i]);
            return 1;
        }
    }
    printf("ordinals 1 to 9 bound\n");
    const FARPROC itemsProc = GetProcAddress(library, MAKEINTRESOURCEA(KKMLINK_ORD_SENDITEMSTO));
    if (itemsProc == NULL || GetProcAddress(library, "SENDITEMSTO") != itemsProc) {
        fprintf(stderr, "kkmlink_host: ordinal 12 is not SENDITEMSTO\n");
        return 1;
    }
    ItemsFn sendItems;
    memcpy(&sendItems, &itemsProc, sizeof sendItems);
    const FARPROC slotProc =
        GetProcAddress(library, MAKEINTRESOURCEA(KKMLINK_ORD_SLOTOFMACHINENUMBER));
    if (slotProc == NULL || GetProcAddress(library, "SLOTOFMACHINENUMBER") != slotProc) {
        fprintf(stderr, "kkmlink_host: ordinal 13 is not SLOTOFMACHINENUMBER\n");
        return 1;
    }
    SlotFn slotOf;
    memcpy(&slotOf, &slotProc, sizeof slotOf);
    WepFn wep;
    TestcomFn testcom;
    StartFn start;
    AddFn add;
    DeleteFn remove;
    ModeFn sendBase, receiveBase;
    memcpy(&wep, &exports[KKMLINK_ORD_WEP - 1], sizeof wep);
    memcpy(&testcom, &exports[KKMLINK_ORD_TESTCOM - 1], sizeof testcom);
    memcpy(&start, &exports[KKMLINK_ORD_STARTKVANTOR - 1], sizeof start);
    memcpy(&add, &exports[KKMLINK_ORD_ADDMACHINENUMBER - 1], sizeof add);
    memcpy(&remove, &exports[KKMLINK_ORD_DELETEMACHINENUMBER - 1], sizeof remove);
    memcpy(&sendBase, &exports[KKMLINK_ORD_SENDBASEMODE - 1], sizeof sendBase);
    memcpy(&receiveBase, &exports[KKMLINK_ORD_RECEIVEBASEMODE - 1], sizeof receiveBase);
    g_host.sendBaseMode = sendBase;

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "KkmlinkHostWindow";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "kkmlink_host", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                NULL, wc.hInstance, NULL);
    if (hwnd == NULL) {
        fprintf(stderr, "kkmlink_host: cannot create the window\n");
        return 1;
    }

    printf("testcom %d\n", testcom((int16_t)port));
    const int16_t started = start((int16_t)port, (KkmWindow)(uintptr_t)hwnd);
    printf("start %d\n", started);
    if (!started) return 1;
    printf("testcom %d while held\n", testcom((int16_t)port));
    remove(KKM_NO_MACHINE);
    printf("add %d\n", add(number));
    if (g_host.mode == ModeReceive) receiveBase();
    if (g_host.mode == ModeSend) sendBase();
    if (g_host.mode == ModeItems) {
        static uint16_t items[MAX_ITEMS];
        const int count = argc - arg - 4;
        for (int i = 0; i < count; ++i) items[i] = (uint16_t)strtoul(argv[arg + 4 + i], NULL, 10);
        const int16_t slot = slotOf(number);
        printf("slot %d, of another %d\n", slot, slotOf(number + 1));
        printf("items %d\n", sendItems(slot, items, (int16_t)count));
    }

    /* The thread's message loop: the link's 50 ms timer and its notifications run in it. Once
     * the run has reached its end it goes on briefly, for the line to take the last frame. */
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
    ULONGLONG endAt = 0;
    unsigned long ticks = 0;
    int status = 1;
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        if (g_host.mode == ModeServe && g_host.seen >= g_host.target) g_host.finished = 1;
        if (g_host.finished && endAt == 0) {
            if (g_host.mode == ModeSend && g_host.phase != KKM_PHASE_IDLE) sendBase();
            endAt = now + GRACE_MS;
        }
        if (endAt != 0 && now >= endAt) {
            status = 0;
            break;
        }
        MsgWaitForMultipleObjectsEx(0, NULL, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER) ++ticks;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (status != 0) printf("time limit reached\n");
    printf("ticks %lu\n", ticks);
    wep(0);
    DestroyWindow(hwnd);
    FreeLibrary(library);
    printf("end\n");
    return status;
}
