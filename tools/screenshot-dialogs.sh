#!/usr/bin/env bash
# Screenshots of the settings and the download information dialog, each
# opened over the real main window under a private Xvfb display.
#   tools/screenshot-dialogs.sh [build directory] [output directory]
# Defaults: build/ and the current directory; writes settings.png and
# information.png. The program runs in a throw-away home, configuration and
# temporary tree; its engine listens on 127.0.0.1 only.
set -euo pipefail

build_dir=$(realpath "${1:-build}")
out_dir=$(realpath -m "${2:-.}")
program="$build_dir/bin/dialog_preview"
[[ -x "$program" ]] || { echo "no program at $program; build first" >&2; exit 1; }
command -v xvfb-run >/dev/null && command -v import >/dev/null ||
  { echo "needs xvfb-run and import (scripts/setup --tools)" >&2; exit 1; }
mkdir -p "$out_dir"

for dialog in settings information; do
  sandbox=$(mktemp -d)
  mkdir -p "$sandbox"/{home,config,data,tmp,runtime}
  chmod 700 "$sandbox/runtime"
  HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
  TMPDIR="$sandbox/tmp" XDG_RUNTIME_DIR="$sandbox/runtime" QT_QPA_PLATFORM=xcb \
  SHOT_PROGRAM="$program" SHOT_DIALOG="$dialog" SHOT_OUTPUT="$out_dir/$dialog.png" \
  xvfb-run -a -s "-screen 0 900x560x24" bash -c '
    "$SHOT_PROGRAM" "$SHOT_DIALOG" &
    pid=$!
    # The dialog opens 0.3 s after the window; give both time to paint.
    sleep 3
    import -window root "$SHOT_OUTPUT"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  '
  rm -rf "$sandbox"
  echo "screenshot: $out_dir/$dialog.png"
done
