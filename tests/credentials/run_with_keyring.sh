#!/bin/sh
# Runs a test program against a private, unlocked gnome-keyring on a private D-Bus session bus
# (tools/dev/with-desktop), with a temporary HOME, so nothing of the machine's own keyring is read
# or changed. Exits 77 (skipped) only when no Secret Service can be started here; otherwise with
# the program's status.
set -u

skip() {
    echo "skipped: $*" >&2
    exit 77
}

command -v bash >/dev/null 2>&1 || skip "bash is not installed"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed"
command -v gnome-keyring-daemon >/dev/null 2>&1 || skip "gnome-keyring-daemon is not installed"
command -v dbus-send >/dev/null 2>&1 || skip "dbus-send is not installed"

desktop=$(cd "$(dirname "$0")/../../tools/dev" && pwd)/with-desktop
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" || exit 1

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
# No display: the keyring must never ask through a window.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# An empty unlock password makes the daemon prompt; the suite restarts the daemon with this one.
export TAMSEL_TEST_KEYRING_PASSWORD="tamsel-test-keyring"

# 77 means the bus or the keyring did not come up (with-desktop says which); the program itself
# never exits with 77.
bash "$desktop" --keyring="$TAMSEL_TEST_KEYRING_PASSWORD" --fail-status 77 -- "$@"
status=$?
[ "$status" -eq 77 ] && skip "no Secret Service could be started"
exit "$status"
