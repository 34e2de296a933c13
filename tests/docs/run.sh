#!/usr/bin/env bash
# Runs the blocks of the docs that are marked run: docs.NAME, through tests/docs/NAME.sh.
#   run.sh SOURCE_DIR BUILD_DIR NAME
# The fixture runs in a scratch folder with its own HOME; build/default there holds links to the
# files of the build tree that it asks for, so the commands run as the docs show them.
set -euo pipefail
src=$1
build=$2
name=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kkm-docs-$name.XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The Nth block marked run: docs.NAME (or another marker given as the second argument).
doc_block() {
    python3 "$src/tests/docs/doc_commands.py" block "$src" "${2:-run: docs.$name}" "$1"
}

# Makes build/default/PATH a link to PATH of the build tree, for each PATH.
link_build() {
    local p
    for p in "$@"; do
        mkdir -p "$work/build/default/$(dirname "$p")"
        ln -s "$build/$p" "$work/build/default/$p"
    done
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for FILE PATTERN [SECONDS]: until the file holds a line matching the pattern.
wait_for() {
    local _
    for _ in $(seq $((${3:-30} * 10))); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "no line '$2' in $1 within ${3:-30} s:" >&2
    cat "$1" >&2 2>/dev/null || true
    return 1
}

# start_sim LOG COMMAND: starts a register with the command text (a block), sets sim_pty.
start_sim() {
    bash -c "$2" >"$1" 2>&1 &
    pids+=($!)
    wait_for "$1" '^pty ' 10 || fail "the register did not start"
    sim_pty=$(sed -n 's/^pty //p' "$1" | head -n 1)
}

write_goods() {  # write_goods FILE: item 7 "Хлеб", weighed, price 42.00, 1.500, section 2
    python3 - "$1" <<'PY'
import struct, sys
record = struct.pack("<h25sIIhh14sH", 7, "Хлеб".encode("cp1251"), 1500, 4200, 2, 1,
                     b"4607001234567", 0)
open(sys.argv[1], "wb").write(record)
PY
}

cd "$work"
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME KKM_TRACE KKM_FAST_SEND
for v in $(compgen -e | grep '^KKM_COM' || true); do unset "$v"; done
export USER=${USER:-$(id -un)}
# shellcheck source=/dev/null
source "$src/tests/docs/$name.sh"
echo "docs.$name: the blocks ran as shown"
