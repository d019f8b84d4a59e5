#!/usr/bin/env bash
# screenshot-launcher.sh LAUNCHER SCREENSHOT-TOOL PNG: starts the launcher on the display it is
# given, waits TAMSEL_SCREENSHOT_DELAY seconds (default 6) for its window to be drawn, saves a
# picture of the screen with the screenshot tool and ends the launcher. A launcher that has ended
# by then ends this with its status; otherwise the status is the screenshot tool's.
"$1" & pid=$!
sleep "${TAMSEL_SCREENSHOT_DELAY:-6}"
if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; exit $?; fi
"$2" "$3"; status=$?
kill "$pid"; wait "$pid" 2>/dev/null
exit $status
