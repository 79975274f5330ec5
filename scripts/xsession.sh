#!/bin/sh
# Runs the scripted look-at-it session on a virtual X server and leaves the
# screenshots in the directory given (default: build/xsession). With
# XSESSION_WM set to a window manager's command (openbox, say), that manager
# runs on the server too, so that the windows have their frames and titles.
#   [XSESSION_WM=openbox] scripts/xsession.sh [OUTDIR] [PICTURE]
set -eu
cd "$(dirname "$0")/.."
out=${1:-build/xsession}
cmake --build build --target kelvora_xsession >/dev/null
display=:$(( $$ % 500 + 100 ))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
manager=
trap 'kill $manager $server 2>/dev/null' EXIT
sleep 1
if [ -n "${XSESSION_WM:-}" ]; then
  DISPLAY=$display $XSESSION_WM >/dev/null 2>&1 &
  manager=$!
  sleep 1
fi
shift $(( $# > 0 ? 1 : 0 ))
# The session's journals go beside its screenshots, not into the user's
# data folder.
mkdir -p "$out"
data=$(cd "$out" && pwd)/data
DISPLAY=$display XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb build/tests/app/kelvora_xsession "$out" "$@"
