#!/usr/bin/env bash
# Our engine against Transmission and qBittorrent, each pair in network
# namespaces of its own: see interop_bench.py. As root; the namespaces it
# made (and what still runs in them, by PID) are removed on exit, also after
# Ctrl-C.
# Usage: tools/bench/interop_bench.sh [--size MiB] [--runs N] [--pairs A,B]
#            [--build DIR]... [--seed-set NAME=V[,V...]]... [--fetch-set NAME=V[,V...]]...
#            [--bound SECONDS] [--out DIR] [--trace] [--list] [--table ROWS]
set -uo pipefail
cd "$(dirname "$0")/../.."
export INTEROP_NS_PREFIX="ib$$r"

cleanup() {
  local ns pid
  for ns in $(ip netns list | awk '{print $1}' | grep "^${INTEROP_NS_PREFIX}"); do
    for pid in $(ip netns pids "$ns"); do kill "$pid" 2>/dev/null; done
    sleep 1
    for pid in $(ip netns pids "$ns"); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns"
  done
}

# In the background (it then ignores Ctrl-C itself), so that a signal here
# is handled at once: the bench ends its clients, then the namespaces go.
python3 tools/bench/interop_bench.py "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; cleanup; exit 130' INT TERM
trap cleanup EXIT
wait "$child"
