#!/usr/bin/env bash
# Runs the real downloader under a private Xvfb display and saves a
# screenshot of the screen with its main window.
#   tools/screenshot-window.sh [build directory] [output.png]
# Defaults: build/ and window.png. The program runs in a throw-away home,
# configuration and temporary tree, in an ordinary start: the window shows
# while its version check runs (against the local profile's publisher on
# 127.0.0.1, which need not be up), so start and browse show their disabled
# images. Its engine listens on 127.0.0.1 only.
set -euo pipefail

build_dir=$(realpath "${1:-build}")
output=$(realpath -m "${2:-window.png}")
program="$build_dir/bin/ReVudovizazo"
[[ -x "$program" ]] || { echo "no program at $program; build first" >&2; exit 1; }
command -v xvfb-run >/dev/null && command -v import >/dev/null ||
  { echo "needs xvfb-run (xvfb) and import (imagemagick)" >&2; exit 1; }

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox"/{home,config,data,tmp,runtime}
chmod 700 "$sandbox/runtime"

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export TMPDIR="$sandbox/tmp" XDG_RUNTIME_DIR="$sandbox/runtime" QT_QPA_PLATFORM=xcb
export SHOT_PROGRAM="$program" SHOT_OUTPUT="$output"

xvfb-run -a -s "-screen 0 760x520x24" bash -c '
  "$SHOT_PROGRAM" &
  pid=$!
  # Wait (at most 20 s) for the window to be mapped, then let it paint.
  for _ in $(seq 1 100); do
    if command -v xwininfo >/dev/null; then
      xwininfo -root -tree 2>/dev/null | grep -q "downloader" && break
    elif [[ $_ -ge 15 ]]; then break; fi
    sleep 0.2
  done
  sleep 1
  import -window root "$SHOT_OUTPUT"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
'
echo "screenshot: $output"
