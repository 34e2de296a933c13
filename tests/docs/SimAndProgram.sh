# The substitute register and the program in a second terminal (docs/developers.md).
link_build tools/kvantor-sim/kvantor-sim app/tavrelok
start_sim sim.log "$(doc_block 1)"
export QT_QPA_PLATFORM=offscreen
bash -c "$(doc_block 2 | sed "s|/dev/pts/N|$sim_pty|g")" >app.log 2>&1 &
pids+=($!)
wait_for sim.log 'Poll' || fail "the register saw no poll from the program"
[ -f build/default/app/tavrelok.dat ] || fail "the program made no goods file in its folder"
