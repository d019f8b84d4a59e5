#!/bin/sh
# Runs a test program against a private, unlocked gnome-keyring on a private D-Bus session bus,
# with a temporary HOME, so nothing of the machine's own keyring is read or changed.
# Exits 77 (skipped) only when no Secret Service can be started here; otherwise with the
# program's status.
set -u

skip() {
    echo "skipped: $*" >&2
    exit 77
}

command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed"
command -v gnome-keyring-daemon >/dev/null 2>&1 || skip "gnome-keyring-daemon is not installed"
command -v dbus-send >/dev/null 2>&1 || skip "dbus-send is not installed"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run" || exit 1

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
# No display: the keyring must never ask through a window.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# An empty unlock password makes the daemon prompt; the suite restarts the daemon with this one.
export TAMSEL_TEST_KEYRING_PASSWORD="tamsel-test-keyring"

dbus-run-session -- true >/dev/null 2>&1 || skip "no D-Bus session bus can be started"

# 77 inside means the keyring did not come up; the program itself never exits with 77. The daemon
# may return before it owns its bus name: wait for the name (a minute at least, far above a busy
# machine's start).
dbus-run-session -- sh -c '
    printf %s "$TAMSEL_TEST_KEYRING_PASSWORD" |
        gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1 ||
        exit 77
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
        tries=$((tries + 1))
        [ "$tries" -gt 1200 ] && exit 77
        sleep 0.05
    done
    exec "$@"
' keyring "$@"
status=$?
[ "$status" -eq 77 ] && skip "gnome-keyring did not start a Secret Service"
exit "$status"
