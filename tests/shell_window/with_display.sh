#!/bin/sh
# Runs the window tests on a display and a session bus of their own (tools/dev/with-desktop): a
# fresh virtual X server when Xvfb is there, else whatever display the environment names (the tests
# skip themselves when there is none). CI runs as root, where WebKit's sandbox cannot start.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export NO_AT_BRIDGE=1
desktop=$(cd "$(dirname "$0")/../../tools/dev" && pwd)/with-desktop
set -- -- "$@"
if command -v dbus-daemon >/dev/null 2>&1; then
  set -- --bus "$@"
fi
if command -v Xvfb >/dev/null 2>&1; then
  set -- --display=1920x1080x24 "$@"
fi
exec bash "$desktop" "$@"
