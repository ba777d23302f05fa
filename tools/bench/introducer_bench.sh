#!/usr/bin/env bash
# What one introducer server handles on this machine: reza_introducer on
# 127.0.0.1 (in a network namespace of its own) under introducer_load's
# keep-alives from ENDPOINTS sockets (1 % of them introduction requests),
# then the table alone with 100,000 endpoints. Prints the datagrams handled
# each second, the server's processor seconds, and the datagrams per
# processor second. Build reza_introducer and introducer_load first.
#   tools/bench/introducer_bench.sh [build dir] [ENDPOINTS, default 2000] [SECONDS, default 10]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
endpoints=${2:-2000}
seconds=${3:-10}
exec unshare -n bash -s "$build" "$endpoints" "$seconds" <<'INNER'
set -euo pipefail
build=$1 endpoints=$2 seconds=$3
ip link set lo up
work=$(mktemp -d)
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
"$build/bin/reza_introducer" --listen 127.0.0.1:8080 --stats "$work/stats" \
  --max-endpoints 200000 >"$work/out" &
server=$!
for _ in $(seq 50); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.1; done
ticks() { awk '{print $14 + $15}' "/proc/$server/stat"; }
count() { awk '$1=="keepalives"||$1=="requests"||$1=="ignored"{n+=$2} END{print n+0}' "$work/stats"; }
sleep 1.2
before=$(count); t0=$(ticks)
sent=$("$build/bin/introducer_load" send 127.0.0.1:8080 "$endpoints" "$seconds" 1)
sleep 1.2
after=$(count); t1=$(ticks)
hz=$(getconf CLK_TCK)
awk -v s="$sent" -v n=$((after - before)) -v c=$((t1 - t0)) -v hz="$hz" -v secs="$seconds" 'BEGIN {
  split(s, f, " "); cpu = c / hz
  printf "sockets: sent %d, handled %d (%.0f a second), server processor %.2f s: %.0f datagrams per processor second\n",
    f[2], n, n / secs, cpu, (cpu > 0 ? n / cpu : 0) }'
"$build/bin/introducer_load" table 100000 "$seconds" 1 | awk '{
  printf "table alone, %d endpoints: %.0f datagrams a second (%d introductions)\n", $6, $2 / $4, $8 }'
INNER
