#!/usr/bin/env bash
# The download engine side by side with aria2c on loopback, phase by phase:
# see engine_bench.py. Usage: tools/bench/engine_bench.sh [BUILD_DIR] [SIZE_MiB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 tools/bench/engine_bench.py "$@"
