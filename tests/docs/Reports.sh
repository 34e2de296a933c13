# The report journal's export and archiving (docs/operator.md), on a journal written here by the
# layout docs/hosts.md gives, with Python's own CRC-32: the layout is the documented one.
mkdir -p bin
ln -s "$build/app/goods-tool/tavrelok-goods" bin/tavrelok-goods
export PATH=$work/bin:$PATH
python3 - tavrelok.reports <<'PY'
import struct, sys, zlib
day = 1798070400000  # 2026-12-24 00:00 UTC
records = [
    (day + 9 * 3600000 + 1000, 180, 102, 16, 1001, 2, b"\0\0", 7, 4200, 1500, 0),
    (day + 10 * 3600000, 180, 103, 5, 1001, 0, b"\0\0", 0, 0, 0, 258),
    (day + 11 * 3600000, 180, 102, 16, 2002, 1, b"\0\0", 9, 89, 2, 0),
]
with open(sys.argv[1], "wb") as f:
    for r in records:
        body = struct.pack("<qhBBIB2sxiiiH2x", *r)
        f.write(body + struct.pack("<I", zlib.crc32(body)))
PY
# The catalogue names code 7: weighed bread at 42,00 руб.
python3 - tavrelok.dat <<'PY'
import struct, sys
name = "Хлеб".encode("cp1251")
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<h25sIIhh14sH", 7, name, 1500, 4200, 2, 0, b"", 0))
PY
bash -e <(doc_block 1) >totals.txt
tr -d '\r' <december.csv >december.txt
grep -qx 'time;register;report;kind;section;code;name;price;quantity;value' december.txt ||
    fail "the export has no header"
grep -qx '2026-12-24T12:00:01+03:00;1001;item;16;2;7;Хлеб;42.00;1.500;' december.txt ||
    fail "the export lacks the item report"
grep -qx '2026-12-24T13:00:00+03:00;1001;short;5;;;;;;258' december.txt ||
    fail "the export lacks the short report"
[ "$(wc -l <december.txt)" = 4 ] || fail "the export does not hold the three reports"
tr -d '\r' <totals.txt | grep -qx '2026-12-24;1001;item;16;7;Хлеб;1;1.500;63.00;' ||
    fail "the totals lack register 1001's item"
tr -d '\r' <totals.txt | grep -qx '12;16;1;;63.00' ||
    fail "the sums by hour lack register 1001's noon"
tr -d '\r' <totals.txt | grep -q '2002' && fail "the totals of register 1001 hold register 2002"
bash -e <(doc_block 2)
[ -f tavrelok.reports ] && fail "the journal was not moved away"
[ "$(tr -d '\r' <archive-2026/reports.csv | wc -l)" = 4 ] || fail "the archive exports no reports"
# Two journals joined, the first ending in a torn record: the warning the page shows, and every
# whole record still exported.
{ head -c 17 archive-2026/tavrelok.reports; cat archive-2026/tavrelok.reports; } >joined.reports
mv joined.reports archive-2026/tavrelok.reports
LANG=ru_RU.UTF-8 tavrelok-goods reports archive-2026/tavrelok.dat -o archive-2026/reports.csv \
    2>warning.txt
doc_block 1 'output: docs.Reports' | diff - warning.txt || fail "the warning is not the page's"
[ "$(tr -d '\r' <archive-2026/reports.csv | wc -l)" = 4 ] || fail "the damage hid a report"
true
