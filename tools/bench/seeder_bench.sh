#!/usr/bin/env bash
# The seeder's processor time per GiB served to a crowd of engine downloaders
# on loopback: see seeder_bench.py. Runs in a network namespace of its own so
# that its ports meet no one else's.
# Usage: tools/bench/seeder_bench.sh [--size MiB] [--downloaders N] [--runs N]
#            [--payloads random,text,game] [--transport both|tcp|utp]
#            [--setups plain,compressed] [--seed-set NAME=VALUE]... [--perf] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/support/own-network python3 tools/bench/seeder_bench.py "$@"
