#!/usr/bin/env bash
# Runs one fuzz target as a regression test: every input of its seed corpus, then inputs mutated
# from them with a fixed seed, so that each run tries the same ones, up to RUNS inputs or SECONDS.
# A finding, a hang or a target without seeds fails it; what crashed is kept in FINDINGS_DIR.
#   run-corpus.sh TARGET CORPUS_DIR RUNS SECONDS FINDINGS_DIR
set -euo pipefail
target=$1
corpus=$2
runs=$3
seconds=$4
findings=$5
name=$(basename "$target")

if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "$name has no seed corpus: add a few small inputs in fuzz/corpus/$name/" >&2
    exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
dict=()
[ -f "$target.dict" ] && dict=(-dict="$target.dict")
mkdir -p "$findings"
# libFuzzer adds what it finds to its first folder: the scratch one, never the tree's corpus.
"$target" -runs="$runs" -seed=1 -timeout=10 -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" "${dict[@]}" "$scratch" "$corpus"
