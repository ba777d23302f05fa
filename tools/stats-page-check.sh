#!/usr/bin/env bash
# The statistics dashboard in a real browser: makes a store from a synthetic
# release-day log (tools/bench/stats_gen.py, with hostile lines mixed in),
# renders the page with reza_stats, opens it in headless Chromium with no
# network (every host name unresolvable; the page's own policy forbids any
# fetch) and checks that every chart was drawn and no script error happened.
# First it checks that the check itself fails on a broken page (the chart
# library taken out). Also leaves a screenshot of the dashboard.
#
#   tools/stats-page-check.sh [--build DIR] [--out DIR] [--lines N]
#
# Needs chromium (scripts/setup --tools). Exit 0 when the page passes, 1 when
# not, 2 on a usage error. Output: OUT/page.html, OUT/dashboard.png (default
# OUT: BUILD/stats-page-check).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
out=""
lines=50000
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    --lines) lines=$2; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
[[ $lines =~ ^[0-9]+$ ]] || { echo "stats-page-check: --lines takes a number" >&2; exit 2; }
stats="$build/bin/reza_stats"
[[ -x $stats ]] || { echo "stats-page-check: no $stats (build the reza_stats target)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "stats-page-check: no chromium (scripts/setup --tools)" >&2; exit 1; }
out=${out:-$build/stats-page-check}
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the browser is given a file:// address: absolute
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/bench/stats_gen.py" "$lines" >"$work/stat.log"
# Hostile lines: markup and quotes where text goes, truncation, binary.
cat >>"$work/stat.log" <<'LOG'
127.0.0.1 - - [18/Dec/2026:12:00:00 +0000] "GET /stat?userip=&uid=<script>alert(1)</script> HTTP/1.1" 200 0 "-" "Browser1.0 ReVudovizazo/1.0</script><script>alert(2)</script>"
127.0.0.1 - - [18/Dec/2026:12:00:01 +0000] "GET /stat?userip=&uid=84FFD3F1327729431DF22D866272E5C4&url=%3C/script%3E%E2%80%A8&caller=REZA_3.6.1&type=5&result=1&totaldownloadbytes=0&totaluploadbytes=0&progress=0&downloadbytes=0&uploadbytes=0&downloadspeed=0&uploadspeed=0&downloadtime=0&p2pdownloadbytes=0&p2spdownloadbytes=0&utpdownloadbytes=0&processName=%22%27%3E HTTP/1.1" 200 0 "-" "Browser1.0 ReVudovizazo/1.0.0.34803"
127.0.0.1 - - [18/Dec/2026:12:00:02 +0000] "GET /stat?userip=1.2.3.4&uid=84FF
LOG
printf '\x00\x01\xff garbage\n' >>"$work/stat.log"
"$stats" ingest "$work/stats.db" "$work/stat.log" >"$out/ingest.txt"
"$stats" page "$work/stats.db" "$out/page.html"

# Opens PAGE in headless Chromium; prints its DOM after the scripts ran.
browse() {
  timeout 180 chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
    --disable-background-networking --disable-component-update --disable-sync --no-first-run \
    --disable-default-apps --host-resolver-rules="MAP * ~NOTFOUND" --virtual-time-budget=15000 \
    "$@" 2>>"$work/chromium.log"
}

# Checks a dumped DOM: every canvas drawn, the script at its end, no error.
check_dom() {
  local dom=$1 canvases drawn
  canvases=$(grep -o '<canvas[^>]*>' "$dom" | wc -l)
  drawn=$(grep -o '<canvas[^>]*data-drawn="1"[^>]*>' "$dom" | wc -l)
  if ((canvases < 6 || drawn != canvases)); then
    echo "charts drawn: $drawn of $canvases"
    return 1
  fi
  if ! grep -q '<html[^>]*data-ready="1"' "$dom"; then
    echo "the page's script did not reach its end"
    return 1
  fi
  if grep -q '<html[^>]*data-errors=' "$dom"; then
    echo "script errors: $(grep -o '<ul id="errors">.*</ul>' "$dom")"
    return 1
  fi
  return 0
}

# The check must catch a broken page: the same page without its library.
python3 - "$out/page.html" "$work/broken.html" <<'PY'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
start = page.index("/*!\n * Chart.js")
end = page.index("</script>", start)
open(sys.argv[2], "w", encoding="utf-8").write(page[:start] + page[end:])
PY
browse --dump-dom "file://$work/broken.html" >"$work/broken.dom"
if check_dom "$work/broken.dom" >/dev/null; then
  echo "stats-page-check: the check passed a page without its chart library" >&2
  exit 1
fi

browse --dump-dom "file://$out/page.html" >"$work/page.dom"
if ! reason=$(check_dom "$work/page.dom"); then
  echo "stats-page-check: FAIL: $reason" >&2
  exit 1
fi
browse --screenshot="$out/dashboard.png" --window-size=1500,1900 --hide-scrollbars \
  "file://$out/page.html" >/dev/null
echo "stats-page-check: every chart drawn ($(grep -o '<canvas' "$work/page.dom" | wc -l)), no script error"
echo "page: $out/page.html  screenshot: $out/dashboard.png"
