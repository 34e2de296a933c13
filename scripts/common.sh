# Shared by the scripts: package installation and the build.
# shellcheck shell=bash

KKM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages that building and testing the tree need (python3: the docs' checks and the
# Python example host; qt6-tools-dev and qt6-l10n-tools: lrelease and lupdate, for the
# translations of tavrelok-goods; qt6-translations-l10n: Qt's own Russian, which the program
# loads and its widget tests read; strace: the tests that kill a writer, an import, a restore or
# a delete, before each of its system calls; ser2net: the network ports' tests).
KKM_PACKAGES=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
              libbenchmark-dev qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
              fonts-dejavu-core python3 strace ser2net)

kkm_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "need root or sudo to run: $*" >&2
        return 1
    fi
}

# How long apt waits for another apt or dpkg to let go of the package system (the daily
# unattended upgrade of a fresh system, for one), in seconds.
KKM_APT_LOCK_WAIT=${KKM_APT_LOCK_WAIT:-600}

# apt-get as root, waiting for the package system's locks instead of ending at once. The first
# try takes no wait, so that a held lock is told; then apt waits for dpkg's lock itself
# (DPkg::Lock::Timeout), and a lock it does not wait for (the package lists' of an update or a
# download) is tried again every two seconds, until KKM_APT_LOCK_WAIT is over.
kkm_apt_get() {
    local deadline=$((SECONDS + KKM_APT_LOCK_WAIT)) lock_wait=0 errors status holder
    errors=$(mktemp "${TMPDIR:-/tmp}/kkm-apt.XXXXXX") || return 1
    while :; do
        status=0
        kkm_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" \
            "$@" 2>"$errors" || status=$?
        if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$errors" &&
            [ "$SECONDS" -lt "$deadline" ]; then
            if [ "$lock_wait" -eq 0 ]; then
                holder=$(grep -o -m 1 'held by process [0-9]* ([^)]*)' "$errors" || true)
                echo "Waiting for the package lock${holder:+, $holder,} at most $KKM_APT_LOCK_WAIT s"
            fi
            sleep 2
            lock_wait=$((deadline > SECONDS ? deadline - SECONDS : 1))
            continue
        fi
        cat "$errors" >&2
        rm -f "$errors"
        return "$status"
    done
}

# Installs the given packages that are not installed yet; quick when all are there.
kkm_ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    kkm_apt_get update -qq || return 1
    kkm_apt_get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# What the Windows part needs: the cross compilers and Wine (32- and 64-bit); for the tests that
# drive a program's windows, an X server of their own (xvfb), the operator's keys (xdotool) and
# the windows' texts read back from pictures of them (tesseract, with Russian); and what makes
# the setup program and the zip (nsis, zip); GoogleTest's source, built for Windows (googletest).
KKM_WINDOWS_PACKAGES=(mingw-w64 wine wine32 wine64 xvfb xdotool tesseract-ocr tesseract-ocr-rus
                      nsis zip googletest)

# wine32 is an i386 package: the architecture must be known to dpkg first. (dpkg takes no lock
# for --add-architecture; the update after it waits as every apt-get here does.)
kkm_ensure_i386() {
    dpkg --print-foreign-architectures | grep -qx i386 && return 0
    echo "Adding the i386 architecture (for wine32)"
    kkm_as_root dpkg --add-architecture i386 || return 1
    kkm_apt_get update -qq || return 1
}

# What the fuzz preset needs beyond KKM_PACKAGES: clang and its libFuzzer runtime (only
# recommended by clang, so named here).
KKM_FUZZ_PACKAGES=(clang libclang-rt-dev)

# Configures and builds one preset: every target, or only the targets named after it.
# KKM_JOBS sets the number of parallel jobs (default: every core).
# Usage: kkm_build PRESET [TARGET...]
kkm_build() {
    local preset=$1
    shift
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --preset "$preset" -S "$KKM_ROOT" >/dev/null || return 1
    cmake --build --preset "$preset" -j "${KKM_JOBS:-$(nproc)}" "${targets[@]}" || return 1
}

# How many tests run at once: one a core, and two more for the whole-base sends, which spend
# their 200 s waiting for the line's pace, not for a core (on two cores they would otherwise hold
# both places while the rest of the suite waits behind them).
kkm_test_jobs() {
    echo $(($(nproc) + 2))
}
