#!/usr/bin/env bash
# The whole program under faults: runs the demo's program (build/bin/demo_driver,
# the real program on Qt's offscreen platform) against the local publisher on
# 127.0.0.1 and injects one fault per run, checks what follows and prints a
# table: fault, runs, runs that ended as expected, bytes downloaded again,
# the error text shown, hangs.
#
#   tools/faults/run.sh [--runs N] [--only NAME[,NAME...]] [--build DIR] [--seed N]
#
#   --runs N    runs of the SIGKILL row with the web seed alone (default 20; the
#               row with the seeder too gets a quarter as many)
#   --only      rows to run, by key: none kill kill-seeder seeder nginx tracker disk
#               disk-seeder info-404
#               info-500 info-cut info-500-second info-cut-once archive-404
#               archive-500 archive-cut archive-500-once archive-cut-once
#   --build     build directory with demo_driver, reza_seed and reza_release
#               (default: build; build those targets first)
#   --seed      seed of the random kill moments (printed at the start)
#
# Rows: a plain download; SIGKILL of the program at a random moment of the
# transfer (timed by a plain run first), then a start with the same
# directories (every file must
# be byte-identical to the payload, and the restart may download only what
# was not on disk in whole pieces plus the pieces in flight, counted by the
# program's own statistics reports in the publisher's run/stat.log; against
# the web seed alone, and against the seeder and the web seed, where the
# seeder's end-game duplicates come on top and only the web seed's bytes are
# held to that bound); the
# seeder killed, nginx stopped for 20 s, the tracker stopped, each mid-way
# (the download must complete); the save directory's disk filled mid-way (a
# tmpfs; the program must show "失败..." and a later start must complete
# the files from what is on disk; against the web seed alone, and with the
# seeder too); the information file or the second file's archive answering
# 404 or 500 or cut off mid-body, always or once (a fault-injecting HTTP
# front, tools/faults/http_front.py, before nginx).
#
# Runs as root, inside its own network, PID and mount namespaces: fixed
# ports clash with nobody, the tmpfs is private, and whatever is left when it
# ends (also on Ctrl-C or if it is killed) ends with the namespace. Payloads,
# release, logs (one per run) and the downloader's directories are in
# BUILD/faults/. Takes about 20 minutes. Exit 0 when every run ended as
# expected, 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} == --inside ]]; then
  shift
  ip link set lo up
  # PID 1 of the namespace: reaps the orphans (the publisher's processes)
  # and passes Ctrl-C on to the tool, which cleans up by PID.
  python3 "$here/faults.py" "$@" &
  tool=$!
  trap 'kill -TERM $tool 2>/dev/null || true' INT TERM
  while kill -0 "$tool" 2>/dev/null; do
    wait "$tool" || true
  done
  wait "$tool" && exit 0 || exit $?
fi

case ${1:-} in
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
esac
if (($(id -u) != 0)); then
  echo "faults: needs root (namespaces, a tmpfs)" >&2
  exit 2
fi
exec unshare --net --pid --fork --mount --propagation private --mount-proc \
  "$0" --inside "$@"
