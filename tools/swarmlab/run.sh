#!/usr/bin/env bash
# The swarm lab in a network namespace of its own, so that every link,
# router and rule it makes goes away with it (also on Ctrl-C or a kill).
# Builds what it runs first (after scripts/setup, this is the one command).
# Options: see swarmlab.py --help.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [[ ${args[i]} == --build && $((i + 1)) -lt ${#args[@]} ]] && build=${args[i + 1]}
done
[[ -f $build/build.ninja ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target engine_fetch reza_seed reza_release reza_introducer \
  swarm_delayline swarm_player_a swarm_player_b reza_stats >/dev/null
exec unshare -n bash -c 'ip link set lo up && exec python3 "$0" "$@"' "$here/swarmlab.py" "$@"
