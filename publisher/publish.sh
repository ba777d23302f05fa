#!/usr/bin/env bash
# Local publisher: serves and seeds a release made by reza_release, on
# 127.0.0.1 (or the address given inside a lab's network namespace).
#
#   publisher/publish.sh RELEASE_DIR [options]     start (foreground by default)
#   publisher/publish.sh --stop RELEASE_DIR        stop a --background publisher
#
# Options:
#   --build DIR        build directory holding bin/reza_seed (default: build, beside publisher/)
#   --pace SECONDS     pace the web seed and the seeder so that the whole release
#                      takes about SECONDS to download (default: 30)
#   --full-speed       no pacing
#   --no-seeder        web seed only: nginx and the tracker, no engine seeder
#   --http-port N      nginx port (default 18931, the local profile's host)
#   --tracker-port N   opentracker port (default 18969, the release's tracker)
#   --background       start, print "ready" and return; stop later with --stop
#   --settings FILE    deployment settings whose private protocol identifier
#                      the seeder speaks, as the program does (default: the
#                      local profile, assets/deploy/local.ini)
#   --address ADDRESS  the address every server listens on (default 127.0.0.1;
#                      another one only inside a network namespace of its own)
#   --introducer       also the hole-punching introducer (reza_introducer) on
#                      ADDRESS:8080, its counters in run/introducer.stats
#
# What runs: nginx with RELEASE_DIR/www as its root (the information file,
# the archives under /torrents/, the payloads under /files/ as web seeds, and
# /stat answering the statistics GETs with 200), opentracker with the
# release's info-hashes whitelisted, and the engine's seeding helper
# (reza_seed --release) on every file of the release, with the deployment's
# private handshake and compressed transfer like the program's own tasks.
#
# "ready" is printed (stdout) once nginx serves the first archive, the tracker
# answers an announce for a whitelisted hash and the seeder seeds every file.
# Foreground: runs until SIGINT (Ctrl-C) or SIGTERM, or until one of its
# processes ends; then stops what it started, by PID, and exits (0 after a
# signal, 1 when a process ended on its own). Exit 1 with the reason on
# stderr when something cannot start, 2 on a usage error. A script that runs
# it in the background (&) stops it with SIGTERM: the shell starts background
# commands with SIGINT ignored, and an ignored signal cannot be trapped.
# State and logs: RELEASE_DIR/run (nginx.conf and its logs, the tracker's
# chroot, seeder.log, stat.log with the statistics requests, files.log with
# the bytes of each web seed answer, pids).
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
pace=30
seeder=1
http_port=18931
tracker_port=18969
background=0
settings="$here/../assets/deploy/local.ini"
release=""
stop=0
address=127.0.0.1
introducer=0
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --pace) pace=$2; shift ;;
    --full-speed) pace=0 ;;
    --no-seeder) seeder=0 ;;
    --http-port) http_port=$2; shift ;;
    --tracker-port) tracker_port=$2; shift ;;
    --background) background=1 ;;
    --settings) settings=$2; shift ;;
    --address) address=$2; shift ;;
    --introducer) introducer=1 ;;
    --stop) stop=1 ;;
    -h|--help) usage ;;
    -*) echo "publish: unknown option $1" >&2; usage ;;
    *) [[ -z $release ]] || usage; release=$1 ;;
  esac
  shift
done
[[ -n $release ]] || usage
[[ $pace =~ ^[0-9]+$ ]] || { echo "publish: --pace takes whole seconds" >&2; exit 2; }
release=$(cd "$release" && pwd)
run="$release/run"

# Ends the processes listed in run/pids (only those still running the
# program recorded beside their PID), TERM first, KILL after 10 s.
stop_recorded() {
  [[ -f $run/pids ]] || return 0
  local live=()
  while read -r pid name; do
    if [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$name"; then
      kill -TERM "$pid" 2>/dev/null && live+=("$pid")
    fi
  done <"$run/pids"
  for _ in $(seq 100); do
    local any=0
    for pid in "${live[@]}"; do kill -0 "$pid" 2>/dev/null && any=1; done
    ((any)) || break
    sleep 0.1
  done
  for pid in "${live[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # Reap our own children quietly (a --stop run has none).
  for pid in "${live[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$run/pids"
}

if ((stop)); then
  stop_recorded
  exit 0
fi

[[ -f $release/manifest && -d $release/www ]] || {
  echo "publish: $release is not a release (make one with reza_release)" >&2; exit 1; }
if [[ -f $run/pids ]]; then
  stop_recorded  # a publisher of this release left behind by a killed run
fi
mkdir -p "$run"
: >"$run/pids"

cleanup_done=0
cleanup() {
  ((cleanup_done)) && return
  cleanup_done=1
  # Quietly: the shell would report the tracker's abort on SIGTERM.
  stop_recorded 2>/dev/null
}
fail() {
  echo "publish: $*" >&2
  cleanup
  exit 1
}
if ((!background)); then
  trap 'cleanup; exit 0' INT TERM
  trap cleanup EXIT
else
  trap 'cleanup; exit 1' INT TERM
fi

record() { echo "$1 $2" >>"$run/pids"; }
# In the foreground the children also end when this script ends in any way
# (even by SIGKILL): the kernel sends them SIGTERM when their parent goes.
launch=()
((background)) || launch=(setpriv --pdeathsig TERM)

# Pacing: the release's bytes over the wanted seconds. With the seeder, the
# web seed and the seeder each get two thirds of the rate: a downloader using
# both was measured to reach about three quarters of the sum of the limits.
total=0
while read -r _ size _; do total=$((total + size)); done <"$release/manifest"
rate=0
share=0
if ((pace > 0)); then
  rate=$(((total + pace - 1) / pace))
  share=$rate
  ((seeder)) && share=$(((rate * 2 + 2) / 3))
fi

# nginx: one process, every file it writes inside run/.
limit=""
((share > 0)) && limit="limit_rate $share;"
user=""
(($(id -u) == 0)) && user="user root;"
cat >"$run/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
$user
pid $run/nginx.pid;
error_log $run/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  log_format bytes '\$remote_addr \$body_bytes_sent';
  client_body_temp_path $run/client_body;
  proxy_temp_path $run/proxy;
  fastcgi_temp_path $run/fastcgi;
  uwsgi_temp_path $run/uwsgi;
  scgi_temp_path $run/scgi;
  sendfile on;
  default_type application/octet-stream;
  server {
    listen $address:$http_port;
    root $release/www;
    location /files/ { $limit access_log $run/files.log bytes; }
    location = /stat { access_log $run/stat.log; return 200 ""; }
  }
}
EOF
"${launch[@]}" /usr/sbin/nginx -p "$run" -e "$run/nginx-error.log" -c "$run/nginx.conf" </dev/null \
  >"$run/nginx.out" 2>&1 &
record $! nginx

# opentracker reads its whitelist after its chroot and after dropping to
# nobody (when started as root): directory and list must be world-readable.
mkdir -p "$run/tracker"
cp "$release/whitelist" "$run/tracker/whitelist"
chmod 755 "$run/tracker"
chmod 644 "$run/tracker/whitelist"
if (($(id -u) == 0)); then
  tracker_args=(-d "$run/tracker" -w whitelist -u nobody)
else
  tracker_args=(-w "$run/tracker/whitelist")
fi
"${launch[@]}" opentracker -i "$address" -p "$tracker_port" -P "$tracker_port" "${tracker_args[@]}" </dev/null \
  >"$run/tracker.log" 2>&1 &
record $! opentracker

if ((seeder)); then
  seed=("$build/bin/reza_seed" --release "$release" --seed-mode --reannounce 1)
  ((share > 0)) && seed+=(--upload-limit "$share")
  protocol_id=$(sed -n 's/^privateProtocolId=//p' "$settings" 2>/dev/null | head -n1 | tr -d '\r')
  [[ -n $protocol_id ]] && seed+=(--protocol-id "$protocol_id")
  seed+=(--private --compressed --listen "$address")
  [[ -x ${seed[0]} ]] || fail "no seeding helper at ${seed[0]} (build the reza_seed target)"
  # Its engine keeps its logs inside run/.
  mkdir -p "$run/seeder-tmp" "$run/seeder-data"
  TMPDIR="$run/seeder-tmp" XDG_DATA_HOME="$run/seeder-data" "${launch[@]}" "${seed[@]}" </dev/null \
    >"$run/seeder.log" 2>&1 &
  record $! reza_seed
fi

if ((introducer)); then
  [[ -x $build/bin/reza_introducer ]] || fail "no introducer at $build/bin/reza_introducer (build the reza_introducer target)"
  "${launch[@]}" "$build/bin/reza_introducer" --listen "$address:8080" --stats "$run/introducer.stats" \
    </dev/null >"$run/introducer.log" 2>&1 &
  record $! reza_introducer
fi

# Readiness, bounded to 60 s.
first=$(head -n1 "$release/manifest")
first_name=${first%% *}
first_hash=${first##* }
hash_query=$(sed 's/../%&/g' <<<"$first_hash")
announce="http://$address:$tracker_port/announce?info_hash=$hash_query&peer_id=-PUBLISH-readycheck0&port=9"
announce+="&uploaded=0&downloaded=0&left=0&numwant=0&compact=1"
ready_http=0
ready_tracker=0
ready_seeder=$((!seeder))
for _ in $(seq 600); do
  while read -r pid name; do
    kill -0 "$pid" 2>/dev/null || fail "$name ended while starting (see $run)"
  done <"$run/pids"
  ((ready_http)) || { curl -sf -m 2 -o /dev/null "http://$address:$http_port/torrents/$first_name.zip" \
    && ready_http=1; } || true
  if ((!ready_tracker)); then
    answer=$(curl -sf -m 2 "$announce" 2>/dev/null || true)
    if [[ -n $answer && $answer != *"failure reason"* ]]; then
      ready_tracker=1
      curl -sf -m 2 -o /dev/null "$announce&event=stopped" || true  # the probe leaves no peer behind
    fi
  fi
  ((ready_seeder)) || { grep -q '^seeding$' "$run/seeder.log" && ready_seeder=1; } || true
  ((ready_http && ready_tracker && ready_seeder)) && break
  sleep 0.1
done
((ready_http)) || fail "nginx does not serve the release on port $http_port (see $run/nginx-error.log)"
((ready_tracker)) || fail "the tracker does not answer for the release on port $tracker_port"
((ready_seeder)) || fail "the seeder does not seed the release (see $run/seeder.log)"

if ((pace > 0)); then
  echo "publish: paced to about $pace s for $total bytes ($rate bytes/s)" >&2
fi
echo "ready"
if ((background)); then
  exit 0
fi
# Until a signal, or until one of the processes ends on its own.
pids=()
while read -r pid _; do pids+=("$pid"); done <"$run/pids"
set +e
wait -n "${pids[@]}"
echo "publish: a publisher process ended; stopping" >&2
cleanup
exit 1
