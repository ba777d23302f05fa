#!/usr/bin/env bash
# Piece size of a release against download time: for each piece size, a
# release of one payload is published on 127.0.0.1 at full speed and the
# engine (reza_seed, downloading) fetches it, once from the seeder and the web
# seed together and once from the web seed alone; alternating rounds. Prints
# each run's wall time. Run inside a private network namespace, as the fixed
# ports 18931/18969 are used:
#   unshare -n sh -c 'ip link set lo up; tools/bench/piece_size_bench.sh [BUILD] [MiB] [ROUNDS] [KiB...]'
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
size_mib=${2:-256}
rounds=${3:-2}
shift 3 2>/dev/null || shift $#
sizes=("$@")
((${#sizes[@]})) || sizes=(256 1024 4096)
build=$(cd "$build" && pwd)

work=$(mktemp -d)
publisher=""
cleanup() {
  [[ -n $publisher ]] && { kill -TERM "$publisher" 2>/dev/null; wait "$publisher" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/payload" "$work/tmp" "$work/data"
export TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data"
head -c "${size_mib}M" /dev/urandom >"$work/payload/package.bin"
echo "payload ${size_mib} MiB; rounds $rounds"

run_once() {  # piece KiB, "--no-seeder" or ""
  local piece=$1 mode=$2 release="$work/release-$1"
  [[ -d $release ]] || "$build/bin/reza_release" --out "$release" --piece-size "$piece" \
    "$work/payload/package.bin" >/dev/null
  rm -f "$work/pub.log" "$work/dl.log"
  publisher/publish.sh "$release" --build "$build" --full-speed $mode >"$work/pub.log" 2>&1 &
  publisher=$!
  for _ in $(seq 600); do grep -qs "^ready$" "$work/pub.log" && break; sleep 0.1; done
  rm -rf "$work/save" && mkdir -p "$work/save"
  local start end
  start=$(date +%s.%N)
  "$build/bin/reza_seed" "$release/torrents/package.bin.torrent" "$work/save" >"$work/dl.log" 2>&1 &
  local dl=$!
  until grep -qs "^seeding$" "$work/dl.log"; do kill -0 $dl 2>/dev/null || break; sleep 0.05; done
  end=$(date +%s.%N)
  kill -TERM $dl; wait $dl || true
  kill -TERM "$publisher"; wait "$publisher" || true
  publisher=""
  cmp -s "$work/save/package.bin" "$work/payload/package.bin" || echo "MISMATCH"
  printf '%5s KiB %-12s %6.2f s\n' "$piece" "${mode:-seeder+web}" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

for ((r = 0; r < rounds; ++r)); do
  for piece in "${sizes[@]}"; do
    run_once "$piece" ""
    run_once "$piece" --no-seeder
  done
done
