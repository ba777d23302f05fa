#!/usr/bin/env bash
# The units' commands, run as systemd runs them with their shipped settings
# file: they refuse to start until configured; configured for loopback, the
# introducer counts a keep-alive in its state directory and the seeder seeds
# a release, both ending with code 0 on SIGTERM; a usage error (a bad address,
# no release) ends with code 2, the code the units do not restart on.
#   units_start_test.sh DEPLOY_DIR BIN_DIR
. "$(dirname "$0")/common.sh"
deploy=$1
bin=$2
state=$work/state
mkdir -p "$state/reza-introducer" "$state/reza-seed"
# A port on 127.0.0.1 that was free a moment ago, below 32765: the engine
# takes a listen range only there.
free_port() {
  python3 -c '
import random, socket
while True:
    port = random.randrange(20000, 32700)
    try:
        socket.socket().bind(("127.0.0.1", port)); print(port); break
    except OSError:
        pass'
}
# The unit's KEY with SETTINGS, stdout and stderr in OUT; "&" after
# unit_process leaves $! its PID.
unit() {  # UNIT KEY SETTINGS OUT
  (unit_process "$@")
}
unit_process() {
  run_unit "$deploy/$1" "$2" "$state" "$bin" "$deploy" "$3" >"$4" 2>&1
}
# SETTINGS_FILE NAME=VALUE...: the shipped file with those values filled in.
configure() {
  local file=$1
  shift
  for assignment in "$@"; do
    grep -q "^${assignment%%=*}=\$" "$file" || { echo "      no empty ${assignment%%=*} in $file"; return 1; }
    sed -i "s|^${assignment%%=*}=\$|$assignment|" "$file"
  done
}
waits_for() {  # FILE LINE_PATTERN: up to 10 s
  for _ in $(seq 100); do grep -Eq "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

cp "$deploy/introducer.conf" "$deploy/seeder.conf" "$work/"
refuses() {  # UNIT SETTINGS
  local rc=0
  unit "$1" ExecStartPre "$work/$2" "$work/refusal" || rc=$?
  [[ $rc -eq 2 ]] && grep -q "^not configured: set .* in /etc/reza-publisher/$2" "$work/refusal" ||
    { echo "      code $rc: $(cat "$work/refusal")"; return 1; }
}
verdict "introducer refuses to start with the shipped settings" refuses reza-introducer.service introducer.conf
verdict "seeder refuses to start with the shipped settings" refuses reza-seed.service seeder.conf

port=$(free_port)
introducer_counts_a_keepalive() {
  cp "$deploy/introducer.conf" "$work/introducer-ok.conf"
  configure "$work/introducer-ok.conf" "INTRODUCER_LISTEN=127.0.0.1:$port" || return 1
  unit reza-introducer.service ExecStartPre "$work/introducer-ok.conf" "$work/pre.out" ||
    { cat "$work/pre.out"; return 1; }
  unit_process reza-introducer.service ExecStart "$work/introducer-ok.conf" "$work/introducer.out" &
  local pid=$! ok=0 rc=0
  waits_for "$work/introducer.out" "^listening 127.0.0.1:$port\$" || ok=1
  printf '\0' >"/dev/udp/127.0.0.1/$port"
  waits_for "$state/reza-introducer/stats" '^keepalives 1$' || ok=1
  kill -TERM "$pid"
  wait "$pid" || rc=$?
  [[ $ok -eq 0 && $rc -eq 0 ]] || { echo "      code $rc: $(cat "$work/introducer.out")"; return 1; }
}
verdict "introducer, configured, counts a keep-alive in its state directory and ends with 0" \
  introducer_counts_a_keepalive

ends_with_usage_error() {  # UNIT SETTINGS_NAME NAME=VALUE...
  local settings=$work/usage-$2 rc=0
  cp "$deploy/$2" "$settings"
  configure "$settings" "${@:3}" || return 1
  unit "$1" ExecStartPre "$settings" "$work/pre.out" || { cat "$work/pre.out"; return 1; }
  unit_process "$1" ExecStart "$settings" "$work/usage.out" &
  local pid=$!
  # Bounded: a program that keeps running fails the case.
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" || rc=$?
  [[ $rc -eq 2 ]] || { echo "      code $rc: $(cat "$work/usage.out")"; return 1; }
}
verdict "introducer on an address without a port ends with 2" \
  ends_with_usage_error reza-introducer.service introducer.conf INTRODUCER_LISTEN=203.0.113.10
mkdir -p "$work/empty-release"
seed_port=$(free_port)
seeder_settings=("SEED_ADDRESS=127.0.0.1" "SEED_PORT_FIRST=$seed_port" "SEED_PORT_LAST=$seed_port"
                 "SEED_PROTOCOL_ID=deploy-test@1")
verdict "seeder on a directory holding no release ends with 2" \
  ends_with_usage_error reza-seed.service seeder.conf "${seeder_settings[@]}"

seeder_seeds_a_release() {
  head -c 1000000 /dev/urandom >"$work/payload.bin"
  "$bin/reza_release" --out "$work/release" --tracker "http://127.0.0.1:9/announce" \
    --host-url "http://127.0.0.1:9/" "$work/payload.bin" >"$work/release.out" 2>&1 ||
    { cat "$work/release.out"; return 1; }
  cp "$deploy/seeder.conf" "$work/seeder-ok.conf"
  sed -i "s|^SEED_RELEASE=.*|SEED_RELEASE=$work/release|" "$work/seeder-ok.conf"
  configure "$work/seeder-ok.conf" "${seeder_settings[@]}" || return 1
  unit reza-seed.service ExecStartPre "$work/seeder-ok.conf" "$work/pre.out" || { cat "$work/pre.out"; return 1; }
  unit_process reza-seed.service ExecStart "$work/seeder-ok.conf" "$work/seeder.out" &
  local pid=$! ok=0 rc=0
  waits_for "$work/seeder.out" '^seeding$' || ok=1
  grep -qx "listening port $seed_port" "$work/seeder.out" || { echo "      not on port $seed_port"; ok=1; }
  kill -TERM "$pid"
  wait "$pid" || rc=$?
  [[ $ok -eq 0 && $rc -eq 0 ]] || { echo "      code $rc: $(cat "$work/seeder.out")"; return 1; }
}
verdict "seeder, configured, seeds a release on its port and ends with 0" seeder_seeds_a_release
finish
