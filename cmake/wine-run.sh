#!/bin/sh
# wine-run.sh FOLDER PROGRAM.exe [ARGUMENTS...]
# Runs a Windows program under Wine with the private prefix FOLDER/prefix, made on first use (one
# maker at a time; a concurrent caller waits for it), with FOLDER/home as the home folder Wine
# links the user's folders to. No display is needed; Wine's own messages are silenced. The exit
# status is the program's.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 FOLDER PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
folder=$1; shift
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "$wine is missing: install Debian's wine64 package (./dev build windows does)" >&2
  exit 127
fi
mkdir -p "$folder/home"
export WINEPREFIX="$folder/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, no desktop entries or menus written for the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$folder/home"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME 2>/dev/null || true
# The prefix counts as made only once its maker has finished and Wine's server has written it out:
# its files appear while it is still being made.
ready="$folder/prefix-ready"
if [ ! -f "$ready" ]; then
  (
    flock 9
    if [ ! -f "$ready" ]; then
      rm -rf "$WINEPREFIX"
      # Its notes go to a log, not the suite's output.
      { "$wine" wineboot --init && /usr/lib/wine/wineserver64 -w; } >"$folder/wineboot.log" 2>&1 || {
        cat "$folder/wineboot.log" >&2
        echo "could not make the Wine prefix $WINEPREFIX" >&2
        exit 1
      }
      : >"$ready"
    fi
  ) 9>"$folder/prefix.lock"
fi
exec "$wine" "$@"
