#!/usr/bin/env bash
# The publisher's nginx site, in a real nginx on 127.0.0.1 (its paths and
# port moved into a scratch directory, included as Debian's nginx.conf
# includes a site): it serves the release's www/ and nothing beside it,
# answers a web seed's range request, logs each web seed answer's bytes, and
# answers /stat with an empty 200 logged in nginx's combined format, the
# format the local publisher's stat.log has and reza_stats reads.
#   nginx_site_test.sh SITE_FILE
. "$(dirname "$0")/common.sh"
site=$1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
www=$work/release/www
mkdir -p "$www/downloader" "$www/torrents" "$www/files" "$work/logs" "$work/nginx"
for f in DownloaderInfo.txt DownloaderInfo.txt.sig DownloaderInfo.txt.list DownloaderInfo.txt.list.sig; do
  echo "$f of the release" >"$www/downloader/$f"
done
head -c 100000 /dev/urandom >"$www/torrents/a.bin.zip"
head -c 300000 /dev/urandom >"$www/files/a.bin"
echo "a.bin 300000 hash" >"$work/release/manifest"
mkdir -p "$work/release/torrents"
echo torrent >"$work/release/torrents/a.bin.torrent"

# Every path of the site moved, each of them found (a path the site no longer
# has would leave the test serving something else).
moved() {
  local pattern
  for pattern in 'listen 80;' 'listen \[::\]:80;' '/var/lib/reza-publisher/release/www' '/var/log/nginx/'; do
    grep -q "$pattern" "$site" || { echo "      the site has no '$pattern'"; return 1; }
  done
  sed -e "s|listen 80;|listen 127.0.0.1:$port;|" -e '/listen \[::\]:80;/d' \
      -e "s|/var/lib/reza-publisher/release/www|$www|" -e "s|/var/log/nginx/|$work/logs/|g" \
      "$site" >"$work/nginx/site"
}
verdict "site's paths and port moved into the scratch directory" moved || finish
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include /etc/nginx/mime.types;
  include $work/nginx/site;
}
CONF
/usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" </dev/null \
  >"$work/nginx/out" 2>&1 &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT
started() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/nginx/out" "$work/nginx/error.log"
  return 1
}
verdict "nginx starts with the site" started || finish

request() {  # PATH [curl options]: prints "CODE BYTES CONTENT_TYPE"
  curl -s -o "$work/body" -w '%{http_code} %{size_download} %{content_type}' -H 'Host: update.example.com' \
    -A 'site-test/1' "${@:2}" "http://127.0.0.1:$port$1"
}
# case: path | curl options | code | the file its body must equal ("-": none)
cases=(
  "/downloader/DownloaderInfo.txt||200|downloader/DownloaderInfo.txt"
  "/downloader/DownloaderInfo.txt.sig||200|downloader/DownloaderInfo.txt.sig"
  "/downloader/DownloaderInfo.txt.list||200|downloader/DownloaderInfo.txt.list"
  "/downloader/DownloaderInfo.txt.list.sig||200|downloader/DownloaderInfo.txt.list.sig"
  "/torrents/a.bin.zip||200|torrents/a.bin.zip"
  "/files/a.bin||200|files/a.bin"
  "/files/a.bin|-r 1000-1999|206|-"
  "/manifest||404|-"
  "/torrents/a.bin.torrent||404|-"
  "/../manifest|--path-as-is|400|-"
  "/files/|  |403|-"
  "/|  |403|-"
  "/files/missing.bin||404|-"
)
for c in "${cases[@]}"; do
  IFS='|' read -r path options code file <<<"$c"
  answers() {
    local got opts
    read -r -a opts <<<"$options"
    got=$(request "$path" "${opts[@]}")
    [[ ${got%% *} == "$code" ]] || { echo "      answered $got"; return 1; }
    [[ $file == - ]] || cmp -s "$work/body" "$www/$file" || { echo "      another body"; return 1; }
    # Every file as plain bytes, as the local publisher serves it.
    [[ $code != 200 || $got == *" application/octet-stream" ]] || { echo "      answered $got"; return 1; }
  }
  verdict "GET $path $options answers $code" answers
done
range_length() { [[ $(request /files/a.bin -r 1000-1999) == "206 1000 "* ]]; }
verdict "a range request gets exactly its bytes" range_length

stat_answers_and_logs() {
  local got
  got=$(request '/stat?event=start&id=7')
  [[ $got == "200 0 "* ]] || { echo "      answered $got"; return 1; }
  for _ in $(seq 20); do [[ -s $work/logs/reza-publisher-stat.log ]] && break; sleep 0.1; done
  grep -Eqx '127\.0\.0\.1 - - \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9:]{8} [+-][0-9]{4}\] "GET /stat\?event=start&id=7 HTTP/1\.1" 200 0 "-" "site-test/1"' \
    "$work/logs/reza-publisher-stat.log" || { cat "$work/logs/reza-publisher-stat.log"; return 1; }
}
verdict "/stat answers an empty 200, logged in the combined format" stat_answers_and_logs
only_stat_in_stat_log() { [[ $(wc -l <"$work/logs/reza-publisher-stat.log") -eq 1 ]]; }
verdict "nothing but /stat in the statistics log" only_stat_in_stat_log
web_seed_bytes_logged() {
  # The whole file and the range, each with the bytes it sent.
  grep -qx '127.0.0.1 300000' "$work/logs/reza-publisher-files.log" &&
    grep -qx '127.0.0.1 1000' "$work/logs/reza-publisher-files.log" ||
    { cat "$work/logs/reza-publisher-files.log"; return 1; }
}
verdict "web seed answers logged with their bytes" web_seed_bytes_logged
nothing_else_logged() { [[ ! -s $work/logs/access.log ]] || { cat "$work/logs/access.log"; return 1; }; }
verdict "no other request logged" nothing_else_logged
finish
