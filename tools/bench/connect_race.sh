#!/usr/bin/env bash
# Two engines dialling each other at the same moment, round after round:
# see connect_race.py. Runs in a network namespace of its own.
# Usage: tools/bench/connect_race.sh [--build DIR] [--rounds N] [--bound SECONDS]
#            [--out DIR] [--transport both|tcp|utp]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/support/own-network python3 tools/bench/connect_race.py "$@"
