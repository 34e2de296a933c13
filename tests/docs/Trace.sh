# The line trace for support (docs/operator.md): the program, named as the operator names it,
# writes every frame on COM2 of the ports file into the file that KKM_TRACE names.
start_sim sim.log "$build/tools/kvantor-sim/kvantor-sim --pty --number 5"
mkdir -p bin "$HOME/.config/tavrelok"
ln -s "$build/app/tavrelok" bin/tavrelok
printf 'COM2=%s\n' "$sim_pty" >"$HOME/.config/tavrelok/ports"
export PATH=$work/bin:$PATH QT_QPA_PLATFORM=offscreen
bash -c "$(doc_block 1)" >app.log 2>&1 &
pids+=($!)
wait_for "$HOME/kkm-trace.txt" ' COM2 > Poll ' || fail "the trace holds no poll on COM2"
head -n 1 "$HOME/kkm-trace.txt" | grep -q '^# kkmlink trace, ' || fail "the trace names no library"
