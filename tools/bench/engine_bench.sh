#!/usr/bin/env bash
# The download engine against aria2c, each downloading the same payload from
# one local seeder (aria2c, or the engine's seeding helper) through
# opentracker on 127.0.0.1, in alternating runs. Prints each run's wall time
# and peak memory, the medians and the throughput ratio (engine / aria2c; 1.0
# or more means at least as fast).
# Usage: tools/bench/engine_bench.sh [BUILD_DIR] [SIZE_MiB] [RUNS] [aria2c|engine]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
size_mib=${2:-1024}
runs=${3:-3}
seeder=${4:-aria2c}
fetch="$build/bin/engine_fetch"
[[ -x $fetch ]] || { echo "build $fetch first (cmake --build $build --target engine_fetch)"; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/seed" "$work/tracker" "$work/data" "$work/tmp"
# The engine's peer log and exception log stay inside the work directory.
export XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"

free_port() {
  for _ in $(seq 100); do
    local p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}

echo "payload: ${size_mib} MiB"
head -c "${size_mib}M" /dev/urandom >"$work/seed/payload.bin"
tport=$(free_port)
hash=$("$fetch" make-torrent "$work/seed/payload.bin" "http://127.0.0.1:$tport/announce" \
  "$work/payload.torrent")

# opentracker reads its whitelist after chroot and after dropping to nobody.
chmod 755 "$work" "$work/tracker"
echo "$hash" >"$work/tracker/whitelist"
chmod 644 "$work/tracker/whitelist"
opentracker -i 127.0.0.1 -p "$tport" -P "$tport" -d "$work/tracker" -w whitelist -u nobody \
  >"$work/tracker.log" 2>&1 &
pids+=($!)

aria_common=(--interface=127.0.0.1 --disable-ipv6 --enable-dht=false --enable-dht6=false
  --bt-enable-lpd=false --enable-peer-exchange=false --no-conf --summary-interval=0
  --console-log-level=warn)
if [[ $seeder == engine ]]; then
  "$build/bin/reza_seed" "$work/payload.torrent" "$work/seed" --seed-mode --reannounce 1 \
    >"$work/seeder.log" 2>&1 &
else
  sport=$(free_port)
  aria2c "${aria_common[@]}" --bt-seed-unverified --bt-tracker-interval=1 --seed-ratio=0 \
    --check-integrity=false --listen-port="$sport" -d "$work/seed" "$work/payload.torrent" \
    >"$work/seeder.log" 2>&1 &
fi
pids+=($!)
echo "seeder: $seeder"
sleep 2

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

engine_times=() aria_times=() engine_mem=() aria_mem=() engine_anon=()
for i in $(seq "$runs"); do
  for side in engine aria2c; do
    out="$work/out-$side-$i"
    mkdir -p "$out"
    start=$(date +%s.%N)
    if [[ $side == engine ]]; then
      /usr/bin/time -f "%M" -o "$work/mem" "$fetch" fetch "$work/payload.torrent" "$out" >"$work/fetch"
      anon=$(awk '{print $2}' "$work/fetch")
    else
      dport=$(free_port)
      /usr/bin/time -f "%M" -o "$work/mem" aria2c "${aria_common[@]}" --seed-time=0 \
        --listen-port="$dport" --file-allocation=none -d "$out" "$work/payload.torrent" >/dev/null
    fi
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    m=$(tail -1 "$work/mem")
    cmp -s "$work/seed/payload.bin" "$out/payload.bin" || { echo "$side run $i: payload differs"; exit 1; }
    printf '%-7s run %d: %6.2f s, %7.1f MiB/s, peak %6.1f MiB' "$side" "$i" "$t" \
      "$(echo "$size_mib / $t" | bc -l)" "$(echo "$m / 1024" | bc -l)"
    if [[ $side == engine ]]; then
      printf ' (anonymous %.1f MiB; the rest is the mapped payload)' "$(echo "$anon / 1024" | bc -l)"
      engine_anon+=("$anon")
    fi
    printf '\n'
    if [[ $side == engine ]]; then engine_times+=("$t"); engine_mem+=("$m");
    else aria_times+=("$t"); aria_mem+=("$m"); fi
    rm -rf "$out"
  done
done

et=$(printf '%s\n' "${engine_times[@]}" | median)
at=$(printf '%s\n' "${aria_times[@]}" | median)
em=$(printf '%s\n' "${engine_mem[@]}" | median)
am=$(printf '%s\n' "${aria_mem[@]}" | median)
ea=$(printf '%s\n' "${engine_anon[@]}" | median)
printf 'median engine %.2f s (%.1f MiB/s, peak %.1f MiB, anonymous %.1f MiB)\n' "$et" \
  "$(echo "$size_mib / $et" | bc -l)" "$(echo "$em / 1024" | bc -l)" "$(echo "$ea / 1024" | bc -l)"
printf 'median aria2c %.2f s (%.1f MiB/s, peak %.1f MiB)\n' "$at" "$(echo "$size_mib / $at" | bc -l)" "$(echo "$am / 1024" | bc -l)"
printf 'throughput ratio engine/aria2c: %.2f\n' "$(echo "$at / $et" | bc -l)"
