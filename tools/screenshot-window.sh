#!/usr/bin/env bash
# Runs the real downloader under a private Xvfb display and saves a
# screenshot of the screen with its main window.
#   tools/screenshot-window.sh [build directory] [output.png] [--screen WxH] [--scale F]
# Defaults: build/, window.png, a 760x520 screen and no scaling. --scale sets
# Qt's scale factor (QT_SCALE_FACTOR), as a desktop at 1.5 or 2 does; the
# program lowers it when its window would not fit the screen. The program
# runs in a throw-away home, configuration and temporary tree, in an ordinary
# start: the window shows while its version check runs (against the local
# profile's publisher on 127.0.0.1, which need not be up), so start and
# browse show their disabled images. Its engine listens on 127.0.0.1 only.
set -euo pipefail

positional=()
screen=760x520
scale=""
while (($#)); do
  case $1 in
    --screen) screen=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
build_dir=$(realpath "${positional[0]:-build}")
output=$(realpath -m "${positional[1]:-window.png}")
program="$build_dir/bin/ReVudovizazo"
[[ -x "$program" ]] || { echo "no program at $program; build first" >&2; exit 1; }
for tool in Xvfb import xwininfo; do
  command -v $tool >/dev/null || { echo "needs $tool (scripts/setup --tools)" >&2; exit 1; }
done

sandbox=$(mktemp -d)
xvfb_pid="" pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox"/{home,config,data,tmp,runtime}
chmod 700 "$sandbox/runtime"

# A free display number, chosen by the server itself.
Xvfb -displayfd 5 -screen 0 "${screen}x24" -nolisten tcp 5>"$sandbox/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [[ -s $sandbox/display ]] && break
  sleep 0.1
done
display=:$(tr -dc 0-9 <"$sandbox/display")

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export TMPDIR="$sandbox/tmp" XDG_RUNTIME_DIR="$sandbox/runtime" QT_QPA_PLATFORM=xcb
export DISPLAY=$display
[[ -n $scale ]] && export QT_SCALE_FACTOR=$scale
"$program" &
pid=$!
# Wait (at most 20 s) for the window to be mapped, then let it paint.
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"ReVudovizazo"' && break
  sleep 0.2
done
sleep 1
import -window root "$output"
xwininfo -root -tree | grep '"ReVudovizazo"' | grep -v ' [1-9][0-9]\?x[1-9][0-9]\?+' | head -n1 | sed 's/^ */window: /'
echo "screenshot: $output"
