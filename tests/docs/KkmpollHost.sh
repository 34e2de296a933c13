# The example hosts against the substitute register (docs/hosts.md): what each prints is the
# output the page shows.
link_build tools/kvantor-sim/kvantor-sim examples/kkmpoll_host channel/libkkmpoll.so.1
ln -s "$src/examples" examples
write_goods tavrelok.dat
run_host() {  # run_host BLOCK LOG: one register, the host until it has served all five
    start_sim "sim-$1.log" "$(doc_block 1)"
    bash -c "exec env $(doc_block "$1" | sed "s|/dev/pts/N|$sim_pty|g")" >"$2" 2>&1 &
    local host=$!
    pids+=($host)
    wait_for "$2" '^report short ' || fail "block $1: the host did not serve the five queries"
    kill -INT "$host"
    wait "$host" || fail "block $1: the host did not stop cleanly on Ctrl+C"
    doc_block 1 'output: docs.KkmpollHost' | sed "s|/dev/pts/N|$sim_pty|g" >"expected-$1.txt"
    diff -u "expected-$1.txt" "$2" || fail "block $1: the host printed other lines than the page"
}
run_host 2 c-host.log
run_host 3 py-host.log
# A journal as the driver writes it with REPORTS= (the layout the page gives); each example
# prints it as the page shows.
python3 - reports.journal <<'PY'
import struct, sys, zlib
at = 1798070400000 + 9 * 3600000 + 1000  # 2026-12-24 12:00:01 at +03:00
records = [(at, 180, 102, 32, 100, 3, b"\0\0", -1, 500, 1500, 0),
           (at + 1000, 180, 103, 5, 100, 0, b"\0\0", 0, 0, 0, 258)]
with open(sys.argv[1], "wb") as f:
    for r in records:
        body = struct.pack("<qhBBIB2sxiiiH2x", *r)
        f.write(body + struct.pack("<I", zlib.crc32(body)))
PY
doc_block 4 >journal-commands.sh
[ "$(wc -l <journal-commands.sh)" = 2 ] || fail "the journal block is not two commands"
while read -r command; do
    bash -c "$command" >journal.log 2>&1 || fail "'$command' failed"
    doc_block 2 'output: docs.KkmpollHost' >expected-journal.txt
    diff -u expected-journal.txt journal.log || fail "'$command' printed other lines than the page"
done <journal-commands.sh
