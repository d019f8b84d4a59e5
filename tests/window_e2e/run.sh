#!/bin/sh
# Runs a window test (journey.mjs unless another script of this folder is named) in a world of its
# own: a temporary HOME and XDG folders, a private D-Bus session bus with an unlocked gnome-keyring
# for the refresh token, and a fresh virtual X display (tools/dev/with-desktop makes the last two).
# Exits 77 (skipped) only when a tool the test needs is not installed (./dev installs them all);
# otherwise with the test's status.
#   run.sh BUILD_FOLDER [SCRIPT]
set -u

skip() {
    echo "skipped: $*" >&2
    exit 77
}

for tool in bash node Xvfb dbus-daemon dbus-send gnome-keyring-daemon WebKitWebDriver; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (./dev installs it)"
done

here=$(cd "$(dirname "$0")" && pwd)
desktop=$here/../../tools/dev/with-desktop
build=${1:?usage: run.sh BUILD_FOLDER [SCRIPT]}
script=$here/${2:-journey.mjs}
[ -f "$script" ] || { echo "no window test $script" >&2; exit 2; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" || exit 1

export HOME="$scratch/home"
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

# A fresh virtual display and a private session bus with the keyring (tools/dev/with-desktop),
# their logs beside the test's. The test keeps the suite's standard output and error; a desktop
# that does not come up fails the test (status 1).
bash "$desktop" --display=1920x1080x24 --keyring="$TAMSEL_E2E_KEYRING_PASSWORD" --logs "$scratch" \
    --fail-status 1 -- node "$script" "$build"
exit $?
