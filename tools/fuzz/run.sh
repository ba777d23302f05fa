#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs each for SECONDS
# (default 600), two at a time at the lowest priority, each in a network
# namespace of its own with only a loopback. Prints one row per harness:
# executions and findings. Usage:
#   tools/fuzz/run.sh [SECONDS]            every harness
#   FUZZ_ONLY="zip_extract http_range" tools/fuzz/run.sh 60
# A run's corpus, logs and findings (crash-*, leak-*, timeout-*, oom-*) stay
# in build-fuzz/runs/<time>/; a finding replays with
#   build-fuzz/fuzz_NAME FINDING
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
seconds=${1:-600}
jobs=${FUZZ_JOBS:-2}
read -r -a harnesses <<<"${FUZZ_ONLY:-info_file setting_text release_list status_file zip_extract \
hole_datagram framed_piece http_range}"

scripts/setup --fuzz

# The ordinary build's libraries, which the harnesses link around the source
# under test, and the patched libtorrent's headers.
nice -n 10 cmake -S . -B build -G Ninja >/dev/null
nice -n 10 cmake --build build --target platform diag config update engine torrent-rasterbar
nice -n 10 cmake -S tools/fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMAIN_BUILD="$repo/build" >/dev/null
nice -n 10 cmake --build build-fuzz

run_dir=$repo/build-fuzz/runs/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$run_dir"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
# Outside discovery needs no address here: every harness runs without a
# route off the machine (a fuzzed redirect may name any host).
if [[ $(id -u) -eq 0 ]]; then isolate=(unshare -n); else isolate=(unshare -rn); fi

fuzz_one() {
  local name=$1
  local corpus=$run_dir/corpus/$name findings=$run_dir/findings/$name/ tmp=$run_dir/tmp/$name
  mkdir -p "$corpus" "$findings" "$tmp"
  cp tools/fuzz/corpus/"$name"/* "$corpus"/
  TMPDIR=$tmp nice -n 19 "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' _ \
    "$repo/build-fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings" "$corpus" >"$run_dir/$name.log" 2>&1 || true
}

echo "fuzzing ${#harnesses[@]} harnesses for ${seconds} s each, ${jobs} at a time: $run_dir"
running=0
for name in "${harnesses[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

printf '%-14s %14s %9s\n' harness executions findings
for name in "${harnesses[@]}"; do
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_dir/$name.log" | tail -1)
  findings=$(find "$run_dir/findings/$name" -type f | wc -l)
  printf '%-14s %14s %9s\n' "$name" "${executions:-?}" "$findings"
  find "$run_dir/findings/$name" -type f -printf '  %p\n'
done
