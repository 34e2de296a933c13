#!/usr/bin/env python3
"""kkmpoll_host.py: a host program of the channel driver in Python, through ctypes.

Loads libkkmpoll.so.1 (and with it libkkmplatform.so.1), names its window, opens a port, adds the
registers named on the command line as channels, answers their lookups from a goods file of the
catalogue program (55-byte records) and prints every report and every change of the line, until
Ctrl+C or the time limit.

    kkmpoll_host.py [-l LIBRARY] [-t SECONDS] PORT GOODSFILE NUMBER...
    kkmpoll_host.py -j JOURNAL

The second form prints the report journal that the driver keeps with the setting REPORTS=FILE
(40-byte records, docs/hosts.md) and ends.

It uses nothing but Python's standard library, the platform API (kkmplatform.h) and the seven
exports of the driver (kkmpoll.h), and behaves like the C example kkmpoll_host.c.

Two things every host must get right:
  * ChannelLookup is answered with 0 when the item IS known (and the block filled in); any other
    result means "not known". It is the opposite of the usual true/false.
  * The driver sends price x 100 and quantity x 1000 truncated toward zero, and in double
    arithmetic 1.15 x 100 is 114.999...: add half a unit of the last place before dividing
    (price = (stored + 0.5) / 100) so that the register gets the stored whole number exactly.
"""

import argparse
import ctypes
import os
import signal
import struct
import sys
import time
import zlib

NOTIFY_MESSAGE = 0x0400  # WM_USER, as a Windows host would choose
RECORD = struct.Struct("<h25sIIhh14sH")  # the goods file's 55-byte record, little-endian
assert RECORD.size == 55

# ChannelNotify codes (wParam).
CHANNEL_REPORT_10 = 1
CHANNEL_SHORT_REPORT = 2
CHANNEL_REPORT_SECTION = 6
CHANNEL_REPORT_90 = 10
CHANNEL_LOOKUP = 11
CHANNEL_REPORT_PRICED = 12
CHANNEL_LINE_STATE = 13
CHANNEL_LINE_GONE = 0  # LineBlock.state; 1 is "back"

# Why kkm_com_open failed (kkm_com_last_error).
KKM_COM_NO_PERMISSION = 2


class ItemBlock(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("machineNumber", ctypes.c_uint32),
        ("byBarcode", ctypes.c_uint8),
        ("code", ctypes.c_int32),
        ("barcode", ctypes.c_double),
        ("quantity", ctypes.c_double),
        ("price", ctypes.c_double),
        ("name", ctypes.c_char * 51),  # Windows-1251, zero-terminated
        ("section", ctypes.c_uint8),
    ]


class SectionBlock(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("machineNumber", ctypes.c_uint32),
        ("quantity", ctypes.c_double),
        ("price", ctypes.c_double),
        ("section", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8),
    ]


class ShortBlock(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("machineNumber", ctypes.c_uint32),
        ("reserved", ctypes.c_uint8 * 9),
        ("value", ctypes.c_uint16),
        ("kind", ctypes.c_uint8),
    ]


class LineBlock(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("state", ctypes.c_int32)]


assert ctypes.sizeof(ItemBlock) == 85
assert ctypes.sizeof(SectionBlock) == 22
assert ctypes.sizeof(ShortBlock) == 16
assert ctypes.sizeof(LineBlock) == 4

WINDOW_PROC = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_ssize_t
)


def load(library):
    """The driver and the platform library it uses (one copy: loaded by its soname)."""
    driver = ctypes.CDLL(library)
    platform = ctypes.CDLL("libkkmplatform.so.1")
    i32, u32, size = ctypes.c_int32, ctypes.c_uint32, ctypes.c_size_t
    for name, result, args in [
        ("Init", i32, [u32, i32]),
        ("InitPort", i32, [i32]),
        ("OpenChannel", i32, [i32, i32]),
        ("CloseChannel", i32, [i32]),
        ("Done", i32, []),
        ("GetType", i32, []),
        ("GetChannelCount", i32, []),
    ]:
        f = getattr(driver, name)
        f.restype, f.argtypes = result, args
    for name, result, args in [
        ("kkm_create_window", u32, [WINDOW_PROC, ctypes.c_void_p]),
        ("kkm_destroy_window", None, [u32]),
        ("kkm_pump", ctypes.c_int, [i32]),
        ("kkm_com_device", ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, size]),
        ("kkm_com_last_error", ctypes.c_int, []),
        ("kkm_com_error_name", ctypes.c_char_p, [ctypes.c_int]),
        ("kkm_com_device_group", i32, [ctypes.c_char_p, ctypes.c_char_p, size]),
    ]:
        f = getattr(platform, name)
        f.restype, f.argtypes = result, args
    return driver, platform


def read_goods(path):
    """Every whole record of the file, in file order; an incomplete tail is not a record."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    goods = []
    for offset in range(0, len(data) - RECORD.size + 1, RECORD.size):
        code, name, quantity, price, section, group, barcode, piece = RECORD.unpack_from(
            data, offset
        )
        goods.append(
            {
                "code": code,
                "name": name.split(b"\0", 1)[0][:24],
                "quantity": quantity,
                "price": price,
                "section": section,
                "barcode": barcode.split(b"\0", 1)[0][:13].decode("ascii", "replace"),
                "piece": piece,
            }
        )
    return goods


def barcode_value(text):
    """A barcode of 1 to 13 digits as a number; None when it is empty or not all digits."""
    return float(int(text)) if text and text.isdigit() and text.isascii() else None


class Host:
    def __init__(self, goods_path):
        self.goods_path = goods_path
        self.lookups = 0
        self.reports = 0

    def find(self, by_barcode, code, barcode):
        # Opened for each lookup, so edits made meanwhile are seen.
        for g in read_goods(self.goods_path):
            if by_barcode:
                if barcode_value(g["barcode"]) == barcode:
                    return g
            elif g["code"] == code:
                return g
        return None

    def lookup(self, b):
        self.lookups += 1
        g = self.find(b.byBarcode, b.code, b.barcode)
        if g is None:
            if b.byBarcode:
                print(f"lookup from {b.machineNumber}: barcode {b.barcode:.0f} not found")
            else:
                print(f"lookup from {b.machineNumber}: item {b.code} not found")
            return 1  # not known
        b.barcode = barcode_value(g["barcode"]) or 0.0
        b.code = g["code"]
        b.price = (g["price"] + 0.5) / 100.0
        b.quantity = float(g["quantity"]) if g["piece"] else (g["quantity"] + 0.5) / 1000.0
        b.section = g["section"] & 0xFF
        b.name = g["name"]
        q = g["quantity"]
        quantity = f"{q} pcs" if g["piece"] else f"{q // 1000}.{q % 1000:03d}"
        print(
            f'lookup from {b.machineNumber}: item {g["code"]} "{g["name"].decode("cp1251")}" '
            f'barcode {g["barcode"]} price {g["price"] // 100}.{g["price"] % 100:02d} '
            f'quantity {quantity} section {g["section"]}'
        )
        return 0  # known: 0, not 1

    def proc(self, context, message, code, lparam):
        if message != NOTIFY_MESSAGE or not lparam:
            return 0
        if code == CHANNEL_LOOKUP:
            return self.lookup(ItemBlock.from_address(lparam))
        if code in (CHANNEL_REPORT_10, CHANNEL_REPORT_90):
            # These kinds bring the code and the quantity only: the driver passes no price with
            # them, and the block's price is 0 whatever the register sent.
            b = ItemBlock.from_address(lparam)
            self.reports += 1
            kind = "0x10" if code == CHANNEL_REPORT_10 else "0x90"
            print(
                f"report {kind} from {b.machineNumber}: item {b.code} quantity {b.quantity:.3f}"
            )
        elif code == CHANNEL_REPORT_PRICED:
            # The price in currency units: the register's hundredths / 100.
            b = ItemBlock.from_address(lparam)
            self.reports += 1
            print(
                f"report priced from {b.machineNumber}: item {b.code} "
                f"quantity {b.quantity:.3f} price {b.price:.2f}"
            )
        elif code == CHANNEL_REPORT_SECTION:
            b = SectionBlock.from_address(lparam)
            self.reports += 1
            print(
                f"report section from {b.machineNumber}: section {b.section} "
                f"quantity {b.quantity:.3f} price {b.price:.2f}"
            )
        elif code == CHANNEL_SHORT_REPORT:
            b = ShortBlock.from_address(lparam)
            self.reports += 1
            print(f"report short from {b.machineNumber}: kind {b.kind} value {b.value}")
        elif code == CHANNEL_LINE_STATE:
            gone = LineBlock.from_address(lparam).state == CHANNEL_LINE_GONE
            print("line gone" if gone else "line back")
        else:
            print(f"notification {code} ignored")
        return 0


def unsigned(limit):
    def parse(text):
        if not text.isdigit() or int(text) > limit:
            raise argparse.ArgumentTypeError(f"not a number from 0 to {limit}: {text}")
        return int(text)

    return parse


def port_reason(platform, port):
    """Why the port did not open, as the platform tells it."""
    error = platform.kkm_com_last_error()
    reason = platform.kkm_com_error_name(error).decode()
    if error == KKM_COM_NO_PERMISSION:
        group = ctypes.create_string_buffer(64)
        if platform.kkm_com_device_group(port, group, len(group)) > 0:
            reason += f" (join the group {group.value.decode()})"
    return reason


# The report journal's 40-byte record: time (ms since 1970, UTC), the local offset in minutes,
# command (102 item, 103 short), kind, register, section, two bytes as received, a 0, code, price,
# quantity, value, two 0s, and the CRC-32 of bytes 0 to 35.
JOURNAL = struct.Struct("<qhBBIB2sxiiiH2xI")
assert JOURNAL.size == 40


def journal_line(record):
    (ms, offset, command, kind, register, section, _unused, code, price, quantity, value,
     _check) = JOURNAL.unpack(record)
    local = time.gmtime(ms // 1000 + offset * 60)
    sign = "-" if offset < 0 else "+"
    when = time.strftime("%Y-%m-%dT%H:%M:%S", local) + f"{sign}{abs(offset) // 60:02d}:{abs(offset) % 60:02d}"
    if command == 102:
        return (f"{when} item from {register}: kind {kind} section {section} code {code} "
                f"price {price} quantity {quantity}")
    return f"{when} short from {register}: kind {kind} value {value}"


def is_record(record):
    """A whole record: its check and its shape (a report's command, the bytes 19, 34 and 35 at 0)."""
    return (record[10] in (102, 103) and record[19] == 0 and record[34:36] == b"\0\0"
            and JOURNAL.unpack(record)[-1] == zlib.crc32(record[:36]))


def print_journal(path):
    """Every whole record, wherever it stands: bytes that begin none (a record torn by a crash,
    two journals joined, damage) are stepped over one by one, and counted."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"kkmpoll_host: cannot read {path}: {e.strerror}", file=sys.stderr)
        return 1
    records = skipped = at = 0
    while at + JOURNAL.size <= len(data):
        record = data[at:at + JOURNAL.size]
        if is_record(record):
            print(journal_line(record))
            records += 1
            at += JOURNAL.size
        else:
            skipped += 1
            at += 1
    skipped += len(data) - at
    print(f"{records} report(s)" + (f", {skipped} torn or damaged byte(s) skipped" if skipped else ""))
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "-j":
        return print_journal(sys.argv[2])
    parser = argparse.ArgumentParser(prog="kkmpoll_host.py")
    parser.add_argument("-l", dest="library", default="libkkmpoll.so.1", help="the driver to load")
    parser.add_argument("-t", dest="seconds", type=unsigned(86400 * 365), default=0,
                        help="stop after this many seconds (default: run until Ctrl+C)")
    parser.add_argument("port", type=unsigned(99), help="COM port number; COMn is KKM_COMn, "
                        "else COMn= of ~/.config/tavrelok/ports, else /dev/ttyS<n-1>")
    parser.add_argument("goodsfile", help="goods file of 55-byte records (tavrelok.dat)")
    parser.add_argument("numbers", nargs="+", type=unsigned(0xFFFFFFFF),
                        help="factory numbers of the registers to poll")
    args = parser.parse_args()
    if args.port == 0:
        parser.error("the port number starts at 1")

    if not os.access(args.goodsfile, os.R_OK):
        print(f"kkmpoll_host: cannot read {args.goodsfile} (every lookup will be unknown)",
              file=sys.stderr)
    sys.stdout.reconfigure(line_buffering=True)
    stop = []
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.append(True))

    try:
        driver, platform = load(args.library)
    except OSError as e:
        print(f"kkmpoll_host: cannot load {args.library}: {e}", file=sys.stderr)
        return 1

    host = Host(args.goodsfile)
    proc = WINDOW_PROC(host.proc)  # kept alive for as long as the window lives
    window = platform.kkm_create_window(proc, None)
    if window == 0:
        print("kkmpoll_host: cannot create the window", file=sys.stderr)
        return 1

    port = f"COM{args.port}".encode()
    device = ctypes.create_string_buffer(4096)
    if not platform.kkm_com_device(port, device, len(device)):
        device.value = b"?"
    status = 0
    if not driver.Init(window, NOTIFY_MESSAGE):
        print("kkmpoll_host: Init refused", file=sys.stderr)
        status = 1
    elif not driver.InitPort(args.port):
        # InitPort opens the port on this thread, so the reason is this thread's.
        print(f"kkmpoll_host: cannot open COM{args.port} ({device.value.decode()}): "
              f"{port_reason(platform, port)}", file=sys.stderr)
        status = 1
    else:
        for n in args.numbers:
            driver.OpenChannel(ctypes.c_int32(n if n < 2**31 else n - 2**32).value, 0)
        print(f"polling {driver.GetChannelCount()} channel(s) on COM{args.port} "
              f"({device.value.decode()}); Ctrl+C stops")
        deadline = time.monotonic() + args.seconds
        while not stop and (args.seconds == 0 or time.monotonic() < deadline):
            platform.kkm_pump(100)  # serves the driver's notifications
        print(f"stopping: {host.lookups} lookup(s), {host.reports} report(s)")

    driver.Done()  # waits for the poll thread, so nothing calls proc after this
    platform.kkm_destroy_window(window)
    return status


if __name__ == "__main__":
    sys.exit(main())
