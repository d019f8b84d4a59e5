#!/bin/sh
# Runs the window tests on a display and a session bus of their own: a fresh virtual X server
# when xvfb-run is there, else whatever display the environment names (the tests skip themselves
# when there is none). CI runs as root, where WebKit's sandbox cannot start.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export NO_AT_BRIDGE=1
set --  "$@"
if command -v dbus-run-session >/dev/null 2>&1; then
  set -- dbus-run-session -- "$@"
fi
if command -v xvfb-run >/dev/null 2>&1; then
  set -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
fi
exec "$@"
