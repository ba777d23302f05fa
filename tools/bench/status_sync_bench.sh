#!/usr/bin/env bash
# What syncing the payload before the status file costs: see status_sync_bench.py.
# Usage: tools/bench/status_sync_bench.sh FETCH_A FETCH_B [BUILD_DIR] [SIZE_MiB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 tools/bench/status_sync_bench.py "$@"
