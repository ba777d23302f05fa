#!/usr/bin/env bash
# The private protocol with compressed transfer against the standard protocol,
# engine to engine on loopback: see protocol_bench.py. Runs in a network
# namespace of its own, whose loopback counters are the bytes on the wire.
# Usage: tools/bench/protocol_bench.sh [--size MiB] [--runs N] [--build DIR]
#            [--transport both|tcp|utp] [--payloads random,text,game] [--each]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${PROTOCOL_BENCH_NETNS:-}" != 1 ]; then
    flags=-n
    [ "$(id -u)" = 0 ] || flags=-rn
    exec env PROTOCOL_BENCH_NETNS=1 unshare "$flags" bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$0" "$@"
fi
exec python3 tools/bench/protocol_bench.py "$@"
