#!/usr/bin/env bash
# The private protocol with compressed transfer against the standard protocol,
# engine to engine on loopback: see protocol_bench.py. Runs in a network
# namespace of its own, whose loopback counters are the bytes on the wire.
# Usage: tools/bench/protocol_bench.sh [--size MiB] [--runs N] [--build DIR]
#            [--transport both|tcp|utp] [--payloads random,text,game] [--each]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/support/own-network python3 tools/bench/protocol_bench.py "$@"
