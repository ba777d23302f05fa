#!/usr/bin/env bash
# Benchmark of the statistics dashboard (reza_stats): ingest speed of
# synthetic but realistic endpoint log lines (tools/bench/stats_gen.py), and
# the time to render the page from a store of many reports.
#
#   tools/bench/stats_bench.sh [--build DIR] [--work DIR] [--lines N] [--rows M]
#
#   --lines N  lines for the ingest timing (default 1000000), written to a
#              file first so that only reza_stats is timed
#   --rows M   reports in the store the page is rendered from (default
#              10000000; made by piping the generator into ingest, untimed)
#   --work DIR where the logs and stores go (default: a fresh temporary
#              directory, removed at the end)
#
# Prints lines per second, the stores' sizes and the page's time. Goals:
# ingest >= 200,000 lines/s; page from 10 million reports <= 5 s.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build"
work=""
lines=1000000
rows=10000000
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --lines) lines=$2; shift ;;
    --rows) rows=$2; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
[[ $lines =~ ^[0-9]+$ && $rows =~ ^[0-9]+$ ]] || { echo "stats_bench: counts are numbers" >&2; exit 2; }
stats="$build/bin/reza_stats"
[[ -x $stats ]] || { echo "stats_bench: no $stats (build the reza_stats target)" >&2; exit 1; }
if [[ -z $work ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

seconds() { python3 -c 'import sys; print(f"{float(sys.argv[1]):.2f}")' "$1"; }
now() { date +%s.%N; }
size_mib() { du -m "$1" | cut -f1; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/stats_gen.py" "$lines" 1 >"$work/ingest.log"
rm -f "$work/ingest.db"
start=$(now)
/usr/bin/time -f "%U %S" -o "$work/ingest.cpu" "$stats" ingest "$work/ingest.db" "$work/ingest.log" >"$work/ingest.out"
end=$(now)
read -r user sys <"$work/ingest.cpu"
echo "ingest CPU: user $user s, system $sys s = $(python3 -c 'import sys; print(int(int(sys.argv[1]) / (float(sys.argv[2]) + float(sys.argv[3]))))' "$lines" "$user" "$sys") lines per CPU second"
elapsed=$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end")
echo "ingest: $lines lines in $(seconds "$elapsed") s = $(python3 -c 'import sys; print(int(int(sys.argv[1]) / float(sys.argv[2])))' "$lines" "$elapsed") lines/s (log $(size_mib "$work/ingest.log") MiB, store $(size_mib "$work/ingest.db") MiB)"
start=$(now)
"$stats" ingest "$work/ingest.db" "$work/ingest.log" >/dev/null
end=$(now)
echo "ingest of the same log again (every line a duplicate): $(seconds "$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end")") s"
rm -f "$work/ingest.log"

rm -f "$work/big.db"
start=$(now)
python3 "$here/stats_gen.py" "$rows" 2 | "$stats" ingest "$work/big.db" - >"$work/big.out"
end=$(now)
echo "store of $(grep '^reports ' "$work/big.out" | cut -d' ' -f2) reports: $(size_mib "$work/big.db") MiB (made in $(seconds "$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end")") s with the generator in the same pipe)"
"$stats" summary "$work/big.db" | grep -E '^(players|runs) '
for i in 1 2 3; do
  start=$(now)
  "$stats" page "$work/big.db" "$work/page.html"
  end=$(now)
  echo "page $i: $(seconds "$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end")") s ($(size_mib "$work/page.html") MiB)"
done
