#!/usr/bin/env bash
# The swarm lab in a network namespace of its own, so that every link,
# router and rule it makes goes away with it (also on Ctrl-C or a kill).
# Build engine_fetch, reza_seed, reza_release and reza_introducer first.
# Options: see swarmlab.py --help.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -n bash -c 'ip link set lo up && exec python3 "$0" "$@"' "$here/swarmlab.py" "$@"
