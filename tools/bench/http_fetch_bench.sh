#!/usr/bin/env bash
# The program's HTTP fetch against curl, both fetching the same file from
# nginx on 127.0.0.1, in alternating runs. Prints each run's wall time and
# peak memory, the median throughput ratio (ours / curl) and, to show memory
# stays flat in the file size, our peak memory for a small file.
# Usage: tools/bench/http_fetch_bench.sh [BUILD_DIR] [SIZE_MiB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
size_mib=${2:-1024}
runs=${3:-5}
ours="$build/bin/http_fetch_bench"
[[ -x $ours ]] || { echo "build $ours first (cmake --build $build --target http_fetch_bench)"; exit 2; }

work=$(mktemp -d)
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/out" "$work/tmp" "$work/nginx"

head -c "${size_mib}M" /dev/urandom >"$work/www/payload.bin"
head -c 64M /dev/urandom >"$work/www/small.bin"

# A port nobody listens on.
port=""
for _ in $(seq 50); do
  p=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[[ -n $port ]] || { echo "no free port"; exit 1; }

n="$work/nginx"
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$n/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
$user_line
pid $n/nginx.pid;
error_log $n/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $n/body; proxy_temp_path $n/proxy; fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi; scgi_temp_path $n/scgi;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
/usr/sbin/nginx -p "$n" -e "$n/error.log" -c "$n/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/small.bin" && break
  sleep 0.1
done

url="http://127.0.0.1:$port/payload.bin"
export TMPDIR="$work/tmp"  # our temporary file, on the destination's file system

# Runs a command under /usr/bin/time; prints "seconds peak_KiB".
measure() {
  rm -f "$work/out/"*
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

printf "%-4s %12s %12s %12s %12s %8s\n" run curl_s curl_KiB ours_s ours_KiB ratio
ratios=()
for i in $(seq "$runs"); do
  read -r cs cm < <(measure curl -s -o "$work/out/curl.bin" "$url")
  read -r os om < <(measure "$ours" "$url" "$work/out/ours.bin")
  if [[ $i -eq 1 ]]; then cmp -s "$work/www/payload.bin" "$work/out/ours.bin" || { echo "ours: wrong bytes"; exit 1; }; fi
  r=$(awk -v c="$cs" -v o="$os" 'BEGIN { printf "%.3f", c / o }')
  ratios+=("$r")
  printf "%-4s %12s %12s %12s %12s %8s\n" "$i" "$cs" "$cm" "$os" "$om" "$r"
done
median=$(printf "%s\n" "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "file ${size_mib} MiB, throughput ratio ours/curl (median of $runs pairs): $median"
read -r ss sm < <(measure "$ours" "http://127.0.0.1:$port/small.bin" "$work/out/small.bin")
echo "ours, 64 MiB file: ${ss} s, peak ${sm} KiB (memory flat when close to the large file's)"
