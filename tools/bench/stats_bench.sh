#!/usr/bin/env bash
# Benchmark of the statistics dashboard (reza_stats): ingest speed of
# synthetic but realistic endpoint log lines (tools/bench/stats_gen.py), on
# every processor and on two, and the time to render the page from a store
# of many reports.
#
#   tools/bench/stats_bench.sh [--build DIR] [--work DIR] [--lines N] [--rows M]
#                              [--runs K] [--against BIN]
#
#   --lines N     lines for the ingest timings (default 1000000), written to a
#                 file first so that only reza_stats is timed
#   --rows M      reports in the store the page is rendered from (default
#                 10000000); their log is written to a file first (about
#                 4.5 GiB at the default, removed after) and its ingest timed
#   --runs K      rounds of the ingest timings (default 1)
#   --against BIN another reza_stats (an older build, say) timed in the same
#                 rounds, alternating with this one
#   --work DIR    where the logs and stores go (default: a fresh temporary
#                 directory, removed at the end)
#
# Prints, with the load average beside each figure: lines per second, lines
# per processor second, peak memory, the stores' sizes and the page's time.
# Goals: ingest >= 200,000 lines/s; page from 10 million reports <= 5 s.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build"
work=""
lines=1000000
rows=10000000
runs=1
against=""
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --work) work=$2; shift ;;
    --lines) lines=$2; shift ;;
    --rows) rows=$2; shift ;;
    --runs) runs=$2; shift ;;
    --against) against=$2; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
[[ $lines =~ ^[0-9]+$ && $rows =~ ^[0-9]+$ && $runs =~ ^[1-9][0-9]*$ ]] ||
  { echo "stats_bench: counts are numbers" >&2; exit 2; }
stats="$build/bin/reza_stats"
[[ -x $stats ]] || { echo "stats_bench: no $stats (build the reza_stats target)" >&2; exit 1; }
[[ -z $against || -x $against ]] || { echo "stats_bench: $against cannot run" >&2; exit 1; }
if [[ -z $work ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

load() { cut -d' ' -f1-3 /proc/loadavg; }
size_mib() { du -m "$1" | cut -f1; }
# The first two processors this shell may run on, for the figure of a
# two-processor host.
two_cpus=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')

# ingest LABEL BIN DB LOG [taskset -c CPUS]: one timed ingest into a fresh DB.
ingest() {
  local label=$1 bin=$2 db=$3 log=$4
  shift 4
  rm -f "$db"
  local before
  before=$(load)
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" "$bin" ingest "$db" "$log" >"$work/ingest.out"
  read -r wall user sys peak <"$work/time"
  local n
  n=$(grep '^lines ' "$work/ingest.out" | cut -d' ' -f2)
  python3 - "$label" "$n" "$wall" "$user" "$sys" "$peak" "$(size_mib "$db")" "$before" <<'EOF'
import sys
label, n, wall, user, sys_, peak, store, load = sys.argv[1:]
n, wall, cpu = int(n), float(wall), float(user) + float(sys_)
print(f"{label}: {n} lines in {wall:.2f} s = {int(n / wall)} lines/s; CPU {cpu:.2f} s = "
      f"{int(n / cpu)} lines per CPU second; peak {int(peak) // 1024} MiB; store {store} MiB "
      f"(load {load})")
EOF
}

echo "machine: $(nproc) processors, load $(load)"
python3 "$here/stats_gen.py" "$lines" 1 >"$work/ingest.log"
echo "log: $lines lines, $(size_mib "$work/ingest.log") MiB"
for ((round = 1; round <= runs; round++)); do
  ingest "ingest" "$stats" "$work/ingest.db" "$work/ingest.log"
  ingest "ingest on processors $two_cpus" "$stats" "$work/ingest2.db" "$work/ingest.log" taskset -c "$two_cpus"
  if [[ -n $against ]]; then
    ingest "ingest by $against" "$against" "$work/against.db" "$work/ingest.log"
    ingest "ingest by $against on processors $two_cpus" "$against" "$work/against.db" "$work/ingest.log" \
      taskset -c "$two_cpus"
  fi
  before=$(load)
  start=$(date +%s.%N)
  "$stats" ingest "$work/ingest.db" "$work/ingest.log" >/dev/null
  end=$(date +%s.%N)
  echo "ingest of the same log again (every line a duplicate): $(python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.2f}")' "$start" "$end") s (load $before)"
done
rm -f "$work/ingest.log" "$work/ingest2.db" "$work/against.db"

python3 "$here/stats_gen.py" "$rows" 2 >"$work/big.log"
ingest "store of $rows lines" "$stats" "$work/big.db" "$work/big.log"
rm -f "$work/big.log"
echo "store: $(grep '^reports ' "$work/ingest.out" | cut -d' ' -f2) reports, $(size_mib "$work/big.db") MiB"
"$stats" summary "$work/big.db" | grep -E '^(players|runs) '
for i in 1 2 3; do
  before=$(load)
  /usr/bin/time -f "%e" -o "$work/time" "$stats" page "$work/big.db" "$work/page.html"
  echo "page $i: $(cat "$work/time") s ($(size_mib "$work/page.html") MiB; load $before)"
done
