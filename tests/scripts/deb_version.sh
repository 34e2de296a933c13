#!/usr/bin/env bash
# The packages' version comes from the tree's history (cmake/DebVersion.cmake): every commit
# added sorts above the one before under dpkg, merges included, and a tree without its own
# history takes a version below all of them.
#   deb_version.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kkm-deb-version.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The version of the tree in $1 (at revision $2), its warnings in $work/warnings.
version_of() {
    cmake -DKKM_SOURCE_DIR="$1" -DKKM_PROJECT_VERSION=1.0.0 -DKKM_REVISION="${2:-HEAD}" \
        -P "$src/cmake/DebVersion.cmake" 2>"$work/warnings"
}
git_in() { git -C "$1" -c user.name=Test -c user.email=test@example.org "${@:2}"; }
commit() { git_in "$1" commit -q --allow-empty -m "$2"; }

repo=$work/repo
git init -q -b main "$repo"
versions=()
for n in $(seq 1 12); do
    commit "$repo" "commit $n"
    versions+=("$(version_of "$repo")")
done
[ "${versions[0]}" = "1.0.0+git1.$(git -C "$repo" rev-parse --short=8 HEAD~11)-1" ] ||
    fail "the first commit's version is ${versions[0]}"
for i in $(seq 1 11); do
    dpkg --compare-versions "${versions[i]}" gt "${versions[i - 1]}" ||
        fail "${versions[i]} does not sort above ${versions[i - 1]}"
done
[ "$(version_of "$repo" HEAD~1)" = "${versions[10]}" ] || fail "HEAD~1 is not the commit before's"
echo "ok: twelve commits, twelve rising versions (${versions[0]} to ${versions[11]})"

# Two branches of the same length tell apart by their hash; their merge sorts above both.
git_in "$repo" checkout -q -b side HEAD~2
commit "$repo" "side 1"
commit "$repo" "side 2"
side=$(version_of "$repo")
git_in "$repo" checkout -q main
[ "$side" != "${versions[11]}" ] || fail "two trees of the same count share the version $side"
git_in "$repo" merge -q --no-ff -m merge side
merged=$(version_of "$repo")
dpkg --compare-versions "$merged" gt "$side" && dpkg --compare-versions "$merged" gt "${versions[11]}" ||
    fail "the merge $merged does not sort above $side and ${versions[11]}"
echo "ok: the merge of two branches ($merged) sorts above both"

# A shallow clone counts only what it has, and says so.
git clone -q --depth 1 "file://$repo" "$work/shallow"
shallow=$(version_of "$work/shallow")
[[ "$shallow" == 1.0.0+git1.* ]] || fail "the shallow clone's version is $shallow"
grep -q "shallow clone" "$work/warnings" || fail "the shallow clone was not told"
echo "ok: a shallow clone is told"

# Without a history of its own (a tarball, or one unpacked inside another repository): the
# fallback, below every version from history, and told.
mkdir -p "$work/tarball" "$repo/unpacked"
for tree in "$work/tarball" "$repo/unpacked"; do
    plain=$(version_of "$tree")
    [ "$plain" = "1.0.0-0" ] || fail "$tree without history has the version $plain"
    grep -q "no history of its own" "$work/warnings" || fail "$tree: the fallback was not told"
    dpkg --compare-versions "$plain" lt "${versions[0]}" || fail "$plain sorts above ${versions[0]}"
done
echo "ok: a tree without its own history is 1.0.0-0, below every build from history"
