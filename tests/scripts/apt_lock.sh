#!/usr/bin/env bash
# The scripts' package installs wait for another apt or dpkg that holds the package system, as
# the daily unattended upgrade of a fresh system does, and give up once the wait is over.
#   apt_lock.sh SOURCE_DIR
# apt and dpkg run on a package system of their own in a scratch folder (its own status, lists,
# locks and root, and a local repository with one small package), so the machine's is never
# touched and its locks are never held.
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kkm-apt-lock.XXXXXX")
holders=()
cleanup() {
    local p
    for p in "${holders[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---- The scratch package system --------------------------------------------------------------
admin=$work/admin
mkdir -p "$work/state" "$work/etc/parts" "$work/etc/preferences.d" "$work/lists/partial" "$work/cache/partial" \
    "$work/archives/partial" "$admin/info" "$admin/updates" "$admin/triggers" "$work/root" \
    "$work/repo" "$work/pkg/DEBIAN" "$work/pkg/usr/share/kkm-lock-probe"
: >"$admin/status"
cat >"$work/pkg/DEBIAN/control" <<CONTROL
Package: kkm-lock-probe
Version: 1
Architecture: all
Maintainer: Tavrelok developers <tavrelok@example.org>
Description: package of the apt lock test
CONTROL
echo probe >"$work/pkg/usr/share/kkm-lock-probe/probe"
deb=$work/repo/kkm-lock-probe_1_all.deb
dpkg-deb --root-owner-group -b "$work/pkg" "$deb" >/dev/null
{
    cat "$work/pkg/DEBIAN/control"
    echo "Filename: ./$(basename "$deb")"
    echo "Size: $(stat -c %s "$deb")"
    echo "SHA256: $(sha256sum "$deb" | cut -d' ' -f1)"
} >"$work/repo/Packages"
echo "deb [trusted=yes] file:$work/repo ./" >"$work/etc/sources.list"
cat >"$work/apt.conf" <<CONF
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$work/etc/parts";
Dir::Etc::preferences "/dev/null";
Dir::Etc::preferencesparts "$work/etc/preferences.d";
Dir::Etc::sourcelist "$work/etc/sources.list";
Dir::Etc::sourceparts "$work/etc/parts";
Dir::State "$work/state";
Dir::State::lists "$work/lists";
Dir::State::status "$admin/status";
Dir::State::extended_states "$work/state/extended_states";
Dir::Cache "$work/cache";
Dir::Cache::archives "$work/archives";
Dir::Log "$work";
APT::Architecture "$(dpkg --print-architecture)";
APT::Sandbox::User "$(id -un)";
DPkg::Options { "--root=$work/root"; "--admindir=$admin"; "--force-not-root";
                "--force-script-chrootless"; "--log=$work/dpkg.log"; };
CONF
export APT_CONFIG=$work/apt.conf

source "$src/scripts/common.sh"
# apt-get runs as this user: sudo would drop APT_CONFIG and reach the machine's package system.
kkm_as_root() { "$@"; }

# Holds the given lock files of the scratch system as apt and dpkg take them (fcntl, not flock)
# for SECONDS, then writes "released" to its log.
hold() {  # hold LOG SECONDS FILE...
    local log=$1
    shift
    python3 - "$@" >"$log" 2>&1 <<'PY' &
import fcntl, os, sys, time
held = []
for path in sys.argv[2:]:
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    held.append(fd)
print("held", flush=True)
time.sleep(float(sys.argv[1]))
print("released", flush=True)
PY
    holders+=($!)
    local _
    for _ in $(seq 100); do
        grep -qx held "$log" && return 0
        sleep 0.05
    done
    fail "the lock holder did not start: $(cat "$log")"
}
installed() {
    dpkg-query --admindir="$admin" -W -f='${Status}' kkm-lock-probe 2>/dev/null |
        grep -q 'install ok installed'
}

# ---- An update while the lists are held, then an install while dpkg is held ------------------
# The lists' lock goes first and dpkg's later, so that both waits are taken: apt-get update does
# not wait by itself, apt-get install does with DPkg::Lock::Timeout.
hold "$work/lists.log" 2 "$work/lists/lock"
hold "$work/dpkg.log.hold" 4 "$admin/lock-frontend" "$admin/lock"
status=0
kkm_ensure_packages kkm-lock-probe >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the install ended with $status while another held the lock: $(cat "$work/out")"
installed || fail "the package is not installed: $(cat "$work/out")"
grep -qx released "$work/lists.log" && grep -qx released "$work/dpkg.log.hold" ||
    fail "the install was done before the locks were let go"
grep -q "^Waiting for the package lock, held by process [0-9]* (python3), at most 600 s" \
    "$work/out" || fail "the wait was not told: $(cat "$work/out")"
echo "ok: the install waited for the package lists' lock and for dpkg's, and then installed"

# ---- A lock held past the wait: the install gives up and says why -----------------------------
dpkg --root="$work/root" --admindir="$admin" --force-not-root --force-script-chrootless \
    --log="$work/dpkg.log" --purge kkm-lock-probe >/dev/null
hold "$work/long.log" 60 "$admin/lock-frontend" "$admin/lock"
status=0
KKM_APT_LOCK_WAIT=3 kkm_ensure_packages kkm-lock-probe >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the install succeeded while the lock was held"
! installed || fail "the package was installed while the lock was held"
grep -q "lock-frontend" "$work/out" || fail "the failure does not name the lock: $(cat "$work/out")"
grep -qx released "$work/long.log" && fail "the install waited for the holder, past its wait"
echo "ok: a lock held past the wait fails the install with apt's own words"
