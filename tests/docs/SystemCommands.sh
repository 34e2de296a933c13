# The operator's system commands (docs/operator.md). They would change the machine, so sudo runs
# them against stand-ins that check the words against the real tools and the system instead.
sudo() { "$@"; }
adduser() {
    [ $# -eq 2 ] || fail "adduser takes a user and a group, not: $*"
    id "$1" >/dev/null || fail "no user '$1'"
    getent group "$2" >/dev/null || fail "no group '$2' on this system"
    # Serial devices of the kernel belong to that group (a container may have none).
    local device
    for device in /dev/ttyS* /dev/ttyUSB*; do
        [ -c "$device" ] || continue
        [ "$(stat -c %G "$device")" = root ] && continue
        [ "$(stat -c %G "$device")" = "$2" ] || fail "$device belongs to $(stat -c %G "$device"), not $2"
    done
    echo "adduser $*: checked"
}
udevadm() {
    [ "$*" = "control --reload" ] || fail "udevadm: not the reload the docs mean: $*"
    if type -P udevadm >/dev/null; then
        command udevadm control --help | grep -q -- '--reload' || fail "udevadm control has no --reload"
    fi
    echo "udevadm $*: checked"
}
systemctl() {
    [ "$1" = disable ] || fail "systemctl: not a disable: $*"
    if type -P systemctl >/dev/null; then
        command systemctl --help | grep -q -- '--now' || fail "systemctl has no --now"
    fi
    [ "${*: -1}" = ModemManager ] || fail "systemctl: the unit is not ModemManager: $*"
    echo "systemctl $*: checked"
}
for i in 1 2 3; do
    # shellcheck source=/dev/null
    source <(doc_block "$i")
done
