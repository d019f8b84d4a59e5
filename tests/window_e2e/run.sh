#!/bin/sh
# Runs a window test (journey.mjs unless another script of this folder is named) in a world of its
# own: a temporary HOME and XDG folders, a private D-Bus session bus with an unlocked gnome-keyring
# for the refresh token, and a fresh virtual X display. Exits 77 (skipped) only when a tool the
# test needs is not installed (./dev installs them all); otherwise with the test's status.
#   run.sh BUILD_FOLDER [SCRIPT]
set -u

skip() {
    echo "skipped: $*" >&2
    exit 77
}

for tool in node Xvfb dbus-run-session dbus-send gnome-keyring-daemon WebKitWebDriver; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (./dev installs it)"
done

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_FOLDER [SCRIPT]}
script=$here/${2:-journey.mjs}
[ -f "$script" ] || { echo "no window test $script" >&2; exit 2; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run" || exit 1

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export TAMSEL_E2E_SCRATCH="$scratch"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# Each test starts its own stand-in network; a developer's address is not its own.
unset TAMSEL_DEVNET_ADDRESS TAMSEL_DEV_SERVER
# WebKit's sandbox cannot start as root (CI runs as root); GTK's accessibility bridge stays off.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export NO_AT_BRIDGE=1
export TAMSEL_E2E_KEYRING_PASSWORD="tamsel-e2e-keyring"

# A virtual display of its own: Xvfb picks a free display number itself and says which, so this
# never races another suite's display for the same number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
tries=0
until [ -s "$scratch/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
        cat "$scratch/xvfb.log" >&2
        echo "Xvfb did not start" >&2
        exit 1
    fi
    tries=$((tries + 1))
    [ "$tries" -gt 1200 ] && { echo "Xvfb never said its display" >&2; exit 1; }
    sleep 0.05
done
DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
export DISPLAY

# The daemon may return before it owns its bus name: wait for the name (a minute at least, far
# above a busy machine's start). What the bus and the services it starts print goes to a log of its
# own; the test keeps the suite's standard output and error (descriptors 5 and 4).
dbus-run-session -- sh -c '
    printf %s "$TAMSEL_E2E_KEYRING_PASSWORD" |
        gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1 || {
        echo "gnome-keyring did not start" >&4
        exit 1
    }
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
        tries=$((tries + 1))
        [ "$tries" -gt 1200 ] && { echo "gnome-keyring never owned its bus name" >&4; exit 1; }
        sleep 0.05
    done
    exec node "$0" "$@" >&5 2>&4 4>&- 5>&-
' "$script" "$build" 4>&2 5>&1 >"$scratch/bus.log" 2>&1
exit $?
