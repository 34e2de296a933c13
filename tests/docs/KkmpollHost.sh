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
