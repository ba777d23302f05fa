#!/usr/bin/env bash
# How long `scripts/test` takes on a fresh machine, phase by phase: a fresh
# clone of this checkout's HEAD in a temporary directory, built without ccache
# (CCACHE_DISABLE=1), the library and the project timed apart, then the tests.
# Each phase prints its wall time, the CPU seconds of everything it ran, and
# the machine's load before and after (other work on the machine stretches
# the wall time, hardly the CPU seconds; on an idle 2-core machine a build
# phase's wall time is about its CPU seconds / 2).
#   tools/bench/fresh_machine.sh [--setup] [--keep] [--jobs N] [CMAKE OPTION...]
# --setup  also times scripts/setup's package installation in a fresh minimal
#          Debian 12 root (the one tools/package-check.sh keeps; needs root
#          and apt's mirror).
# --jobs   ctest's parallel jobs (default 8, as scripts/test).
# CMAKE OPTION  e.g. -DDOWNLOADER_LIBTORRENT_PCH=OFF, to compare.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
setup=0 keep=0 jobs=8 options=()
while (($#)); do
  case $1 in
    --setup) setup=1 ;;
    --keep) keep=1 ;;
    --jobs) jobs=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) options+=("$1") ;;
  esac
  shift
done

work=$(mktemp -d /tmp/fresh-machine.XXXXXX)
cleanup() { if ((keep)); then echo "kept: $work"; else rm -rf --one-file-system "$work"; fi; }
trap cleanup EXIT
export CCACHE_DISABLE=1

load() { cut -d' ' -f1-3 /proc/loadavg; }
# phase NAME COMMAND...: runs it, prints one row of the table.
phase() {
  local name=$1; shift
  local before; before=$(load)
  local t0; t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >"$work/$name.log" 2>&1 || {
    echo "phase $name failed (log: $work/$name.log)"; keep=1; tail -n 20 "$work/$name.log"; exit 1; }
  local t1; t1=$(date +%s.%N)
  read -r user sys <"$work/cpu"
  printf '| %-18s | %7.0f | %7.0f | %-16s | %-16s |\n' "$name" "$(awk "BEGIN{print $t1 - $t0}")" \
    "$(awk "BEGIN{print $user + $sys}")" "$before" "$(load)"
}

echo "| phase              | wall, s | CPU, s  | load before      | load after       |"
echo "|---|---|---|---|---|"
if ((setup)); then
  base=${XDG_CACHE_HOME:-$HOME/.cache}/ReVudovizazo/debian-bookworm-minbase.tar
  [[ -f $base ]] || { echo "no minimal root: run tools/package-check.sh once" >&2; exit 2; }
  mkdir -p "$work/root"
  tar -C "$work/root" -xf "$base"
  cp "$src/scripts/setup" "$work/root/setup"
  cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
  phase packages unshare --mount --propagation private sh -c \
    'mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash /setup' \
    _ "$work/root"
  rm -rf --one-file-system "$work/root"
fi
git clone -q "$src" "$work/clone"
cd "$work/clone"
phase configure cmake -S . -B build -G Ninja "${options[@]}"
phase libtorrent ninja -C build torrent-rasterbar
phase project ninja -C build
# In a network namespace of their own when root: other checkouts' tests on
# this machine use the same fixed ports.
if [[ $(id -u) -eq 0 ]]; then
  phase tests scripts/ctest-isolated --test-dir build --output-on-failure -j"$jobs" --timeout 600
else
  phase tests env QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
fi
grep -E 'tests passed|tests failed' "$work/tests.log" || true
