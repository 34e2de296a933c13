/*
 * kkmpoll_host: a small host program of the channel driver.
 *
 * Loads the driver (libkkmpoll.so, kkmpoll.dll) at run time, names its window, opens a port, adds
 * the registers named on the command line as channels, answers their lookups from a goods file
 * of the catalogue program (55-byte records) and prints every report and every change of the
 * line ("line gone", "line back"), until Ctrl+C, the time limit or the number of lookups and
 * reports asked for.
 *
 *   kkmpoll_host [-l LIBRARY] [-t SECONDS] [-n COUNT] PORT GOODSFILE NUMBER...
 *   kkmpoll_host -j JOURNAL
 *
 * The second form prints the report journal that the driver keeps with the setting REPORTS=FILE
 * (40-byte records, docs/hosts.md) and ends.
 *
 * It uses nothing but the seven exports and its system's window and loop (host_system.h: the
 * platform API on Linux, plain Win32 on Windows).
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_system.h"
#include "kkmpoll.h"

#define NOTIFY_MESSAGE 0x0400 /* WM_USER, as a Windows host would choose */
#define RECORD_SIZE 55

/* ---- The goods file -------------------------------------------------------------------------- */

typedef struct Goods {
    int16_t code;
    char name[25];     /* Windows-1251, always terminated here */
    uint32_t quantity; /* a count for piece goods, else thousandths */
    uint32_t price;    /* as stored: the register's whole number, hundredths of the currency */
    int16_t section;
    int16_t group;
    char barcode[14]; /* always terminated here */
    uint16_t pieceGoods;
} Goods;

static uint16_t le16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void decode_record(const unsigned char *r, Goods *g) {
    g->code = (int16_t)le16(r + 0);
    memcpy(g->name, r + 2, 24);
    g->name[24] = '\0';
    g->quantity = le32(r + 27);
    g->price = le32(r + 31);
    g->section = (int16_t)le16(r + 35);
    g->group = (int16_t)le16(r + 37);
    memcpy(g->barcode, r + 39, 13);
    g->barcode[13] = '\0';
    g->pieceGoods = le16(r + 53);
}

/* A barcode text of 1 to 13 digits as a number; 0 when it is empty or not all digits. */
static int barcode_value(const char *text, double *value) {
    double v = 0;
    size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        if (text[n] < '0' || text[n] > '9') return 0;
        v = v * 10 + (text[n] - '0');
    }
    *value = v;
    return n > 0;
}

/* The first record, in file order, with the code (byBarcode 0) or the barcode. The file is
 * opened and closed for each lookup, so edits made meanwhile are seen. An incomplete tail is not
 * a record. */
static int find_goods(const char *path, int byBarcode, int32_t code, double barcode, Goods *out) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return 0;
    unsigned char record[RECORD_SIZE];
    int found = 0;
    while (!found && fread(record, 1, RECORD_SIZE, f) == RECORD_SIZE) {
        Goods g;
        decode_record(record, &g);
        double v = 0;
        if (byBarcode ? barcode_value(g.barcode, &v) && v == barcode : g.code == code) {
            *out = g;
            found = 1;
        }
    }
    fclose(f);
    return found;
}

/* ---- The window --------------------------------------------------------------------------------
 */

typedef struct Host {
    const char *goodsPath;
    unsigned long lookups, reports;
} Host;

static const char *utf8_name(const char *ansi, char *buffer, size_t size) {
    host_ansi_to_utf8(ansi, buffer, size);
    return buffer;
}

/* Fills the block for any of the three queries: the driver takes from it what the register
 * asked for. The driver truncates price × 100 and quantity × 1000, so half a unit of the last
 * place is added: the register then gets the stored whole numbers exactly. */
static int32_t lookup(Host *host, ItemBlock *b) {
    Goods g;
    char text[128];
    ++host->lookups;
    if (!find_goods(host->goodsPath, b->byBarcode, b->code, b->barcode, &g)) {
        if (b->byBarcode) {
            printf("lookup from %u: barcode %.0f not found\n", b->machineNumber, b->barcode);
        } else {
            printf("lookup from %u: item %d not found\n", b->machineNumber, b->code);
        }
        return 1;
    }
    double barcode = 0;
    b->barcode = barcode_value(g.barcode, &barcode) ? barcode : 0;
    b->code = g.code;
    b->price = ((double)g.price + 0.5) / 100.0;
    b->quantity = g.pieceGoods ? (double)g.quantity : ((double)g.quantity + 0.5) / 1000.0;
    b->section = (uint8_t)g.section;
    snprintf(b->name, sizeof b->name, "%s", g.name);
    char quantity[32];
    if (g.pieceGoods) {
        snprintf(quantity, sizeof quantity, "%u pcs", g.quantity);
    } else {
        snprintf(quantity, sizeof quantity, "%u.%03u", g.quantity / 1000, g.quantity % 1000);
    }
    printf("lookup from %u: item %d \"%s\" barcode %s price %u.%02u quantity %s section %d\n",
           b->machineNumber, g.code, utf8_name(g.name, text, sizeof text), g.barcode, g.price / 100,
           g.price % 100, quantity, g.section);
    return 0;
}

static int32_t host_proc(void *context, uint32_t message, uint32_t code, intptr_t lParam) {
    Host *host = context;
    if (message != NOTIFY_MESSAGE || lParam == 0) return 0;
    switch (code) {
        case ChannelLookup:
            return lookup(host, (ItemBlock *)lParam);
        case ChannelReport10:
        case ChannelReport90: {
            /* These kinds bring the code and the quantity only: the driver passes no price with
             * them, and the block's price is 0 whatever the register sent. */
            const ItemBlock *b = (const ItemBlock *)lParam;
            ++host->reports;
            printf("report %s from %u: item %d quantity %.3f\n",
                   code == ChannelReport10 ? "0x10" : "0x90", b->machineNumber, b->code,
                   b->quantity);
            return 0;
        }
        case ChannelReportPriced: {
            /* The price in currency units: the register's hundredths / 100. */
            const ItemBlock *b = (const ItemBlock *)lParam;
            ++host->reports;
            printf("report priced from %u: item %d quantity %.3f price %.2f\n", b->machineNumber,
                   b->code, b->quantity, b->price);
            return 0;
        }
        case ChannelReportSection: {
            const SectionBlock *b = (const SectionBlock *)lParam;
            ++host->reports;
            printf("report section from %u: section %u quantity %.3f price %.2f\n",
                   b->machineNumber, b->section, b->quantity, b->price);
            return 0;
        }
        case ChannelShortReport: {
            const ShortBlock *b = (const ShortBlock *)lParam;
            ++host->reports;
            printf("report short from %u: kind %u value %u\n", b->machineNumber, b->kind, b->value);
            return 0;
        }
        case ChannelLineState:
            printf("line %s\n",
                   ((const LineBlock *)lParam)->state == ChannelLineGone ? "gone" : "back");
            return 0;
        default:
            printf("notification %u ignored\n", code);
            return 0;
    }
}

/* ---- The report journal ------------------------------------------------------------------- */

#define JOURNAL_RECORD 40

/* CRC-32 as zlib computes it: the check of bytes 0 to 35 of a record. */
static uint32_t crc32_of(const unsigned char *p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* One record as a line: the local time it arrived, then what the register sent. */
static void print_report(const unsigned char *r) {
    const int64_t ms = (int64_t)((uint64_t)le32(r) | (uint64_t)le32(r + 4) << 32);
    const int offset = (int16_t)le16(r + 8);
    const time_t local = (time_t)((ms - (ms % 1000 + 1000) % 1000) / 1000 + offset * 60);
    const struct tm *t = gmtime(&local);
    char when[32] = "?";
    if (t != NULL) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", t);
    const int sign = offset < 0 ? '-' : '+';
    const int minutes = offset < 0 ? -offset : offset;
    printf("%s%c%02d:%02d ", when, sign, minutes / 60, minutes % 60);
    if (r[10] == 102) {
        printf("item from %lu: kind %u section %u code %ld price %ld quantity %ld\n",
               (unsigned long)le32(r + 12), r[11], r[16], (long)(int32_t)le32(r + 20),
               (long)(int32_t)le32(r + 24), (long)(int32_t)le32(r + 28));
    } else {
        printf("short from %lu: kind %u value %u\n", (unsigned long)le32(r + 12), r[11],
               le16(r + 32));
    }
}

/* A whole record: its check and its shape (a report's command, the bytes 19, 34 and 35 at 0). */
static int is_record(const unsigned char *r) {
    return (r[10] == 102 || r[10] == 103) && r[19] == 0 && r[34] == 0 && r[35] == 0 &&
           le32(r + 36) == crc32_of(r, 36);
}

/* Every whole record of the journal, wherever it stands: bytes that begin none (a record torn by a
 * crash, two journals joined, damage) are stepped over one by one, and counted. */
static int print_journal(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "kkmpoll_host: cannot read %s: %s\n", path, strerror(errno));
        return 1;
    }
    unsigned char buffer[4096];
    size_t have = 0, at = 0;
    unsigned long records = 0, skipped = 0;
    for (;;) {
        if (have - at < JOURNAL_RECORD) {
            memmove(buffer, buffer + at, have - at);
            have -= at;
            at = 0;
            const size_t got = fread(buffer + have, 1, sizeof buffer - have, file);
            if (got == 0) break;
            have += got;
            continue;
        }
        if (is_record(buffer + at)) {
            print_report(buffer + at);
            ++records;
            at += JOURNAL_RECORD;
        } else {
            ++skipped;
            ++at;
        }
    }
    fclose(file);
    skipped += (unsigned long)(have - at);
    printf("%lu report(s)", records);
    if (skipped > 0) printf(", %lu torn or damaged byte(s) skipped", skipped);
    printf("\n");
    return 0;
}

/* ---- Program
 * ------------------------------------------------------------------------------------- */

static void usage(void) {
    fprintf(stderr,
            "usage: kkmpoll_host [-l LIBRARY] [-t SECONDS] [-n COUNT] PORT GOODSFILE NUMBER...\n"
            "  PORT       COM port number (1 to 99); %s\n"
            "  GOODSFILE  goods file of 55-byte records (tavrelok.dat)\n"
            "  NUMBER     factory numbers of the registers to poll (0 to 4294967295)\n"
            "  -l         the driver to load (default %s)\n"
            "  -t         stop after this many seconds (default: run until Ctrl+C)\n"
            "  -n         stop after this many lookups and reports\n"
            "   or: kkmpoll_host -j JOURNAL   print a report journal (REPORTS=FILE) and end\n",
            host_port_help, host_default_library);
}

static int parse_unsigned(const char *text, unsigned long max, unsigned long *value) {
    char *end = NULL;
    errno = 0;
    if (text[0] == '-' || text[0] == '\0') return 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return 0;
    *value = v;
    return 1;
}

int main(int argc, char **argv) {
    const char *libraryPath = host_default_library;
    unsigned long seconds = 0, count = 0;
    int arg = 1;
    if (argc == 3 && strcmp(argv[1], "-j") == 0) return print_journal(argv[2]);
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (strcmp(argv[arg], "-l") == 0 && arg + 1 < argc) {
            libraryPath = argv[++arg];
        } else if (strcmp(argv[arg], "-t") == 0 && arg + 1 < argc &&
                   parse_unsigned(argv[arg + 1], 86400UL * 365, &seconds)) {
            ++arg;
        } else if (strcmp(argv[arg], "-n") == 0 && arg + 1 < argc &&
                   parse_unsigned(argv[arg + 1], 0xFFFFFFFFUL, &count)) {
            ++arg;
        } else {
            usage();
            return 2;
        }
    }
    unsigned long port = 0;
    if (argc - arg < 3 || !parse_unsigned(argv[arg], 99, &port) || port == 0) {
        usage();
        return 2;
    }
    const char *goodsPath = argv[arg + 1];
    const int firstNumber = arg + 2;
    for (int i = firstNumber; i < argc; ++i) {
        unsigned long n = 0;
        if (!parse_unsigned(argv[i], 0xFFFFFFFFUL, &n)) {
            fprintf(stderr, "kkmpoll_host: not a factory number: %s\n", argv[i]);
            return 2;
        }
    }
    FILE *probe = fopen(goodsPath, "rb");
    if (probe == NULL) {
        fprintf(stderr, "kkmpoll_host: cannot read %s: %s (every lookup will be unknown)\n",
                goodsPath, strerror(errno));
    } else {
        fclose(probe);
    }

    host_start();

    Driver driver;
    if (!host_load_driver(&driver, libraryPath)) return 1;

    Host host = {goodsPath, 0, 0};
    const KkmWindow window = host_create_window(host_proc, &host);
    if (window == 0) {
        fprintf(stderr, "kkmpoll_host: cannot create the window\n");
        host_unload_driver(&driver);
        return 1;
    }

    int status = 0;
    /* Room for "COM" and any unsigned long, so that no compiler need warn of a cut. */
    char portName[sizeof "COM" + 20], device[256];
    snprintf(portName, sizeof portName, "COM%lu", port);
    host_port_device(portName, device, sizeof device);

    if (!driver.Init(window, NOTIFY_MESSAGE)) {
        fprintf(stderr, "kkmpoll_host: Init refused\n");
        status = 1;
    } else if (!driver.InitPort((int32_t)port)) {
        /* InitPort opens the port on this thread, so the reason is this thread's. */
        char reason[160];
        host_port_failure(portName, reason, sizeof reason);
        fprintf(stderr, "kkmpoll_host: cannot open %s (%s): %s\n", portName, device, reason);
        status = 1;
    } else {
        for (int i = firstNumber; i < argc; ++i) {
            unsigned long n = strtoul(argv[i], NULL, 10);
            driver.OpenChannel((int32_t)(uint32_t)n, 0);
        }
        printf("polling %d channel(s) on %s (%s); Ctrl+C stops\n", driver.GetChannelCount(),
               portName, device);
        const double deadline = host_now_seconds() + (double)seconds;
        while (!host_stop_requested() && (seconds == 0 || host_now_seconds() < deadline) &&
               (count == 0 || host.lookups + host.reports < count)) {
            host_serve(100); /* serves the driver's notifications */
        }
        printf("stopping: %lu lookup(s), %lu report(s)\n", host.lookups, host.reports);
    }

    driver.Done(); /* waits for the poll thread, so the library can go right after */
    host_destroy_window(window);
    host_unload_driver(&driver);
    return status;
}
