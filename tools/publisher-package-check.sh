#!/usr/bin/env bash
# Installs the publisher's Debian package in a fresh, minimal Debian 12 root
# (with systemd and nginx, the host it is made for), runs what it installed
# there, and purges it again; the host's own packages are never touched.
# Needs root (debootstrap, chroot, namespaces) and apt's mirror.
#   tools/publisher-package-check.sh [build dir] [--keep]
# The package is made first (cmake --build BUILD --target deb-publisher).
# The minimal root is the program's package check's (tools/debian-minbase.sh);
# every run unpacks a fresh copy in a temporary directory and deletes it
# afterwards (--keep leaves it). Servers run in a network namespace of their
# own, on its loopback. Checks, each printed as "ok"/"FAIL":
#   the package installs with apt, pulling its declared dependencies;
#   its programs, units, settings, site and documentation are in place, the
#   settings and the site are conffiles, the units are neither enabled nor
#   started, and no user was made;
#   systemd-analyze verify passes on the installed units, and their exposure
#   (systemd-analyze security) is at most 2.0;
#   nginx -t passes with the site enabled;
#   a release made and signed with the packaged tools is served by the site
#   (information file, signature, list, archive, web seed), /stat answers
#   and lands in the statistics log in nginx's combined format;
#   each unit's start command, run as the unit would (its settings file, an
#   unprivileged user, no new privileges): refuses while unconfigured; once
#   configured for loopback the introducer counts a keep-alive in its
#   state directory and the seeder seeds the release from a read-only copy;
#   both end with code 0 on SIGTERM;
#   the package purges cleanly: no file it or its services made is left, the
#   site's link and the units' links are gone, no user or group remains.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
keep=0
for a in "$@"; do
  case $a in
    --keep) keep=1 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    *) build=$a ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then echo "publisher-package-check: needs root" >&2; exit 2; fi
for tool in debootstrap chroot unshare curl setpriv; do
  command -v "$tool" >/dev/null || { echo "publisher-package-check: $tool missing (scripts/setup --tools)" >&2; exit 2; }
done

cmake --build "$build" --target deb-publisher >/dev/null
deb=$(ls -t "$build"/reza-publisher_*.deb | head -n1)
echo "package: $deb"

. tools/debian-minbase.sh
work=$(mktemp -d /tmp/publisher-package-check.XXXXXX)
root=$work/root
debian_fresh_root "$work" "$deb" reza-publisher.deb
cleanup() {
  if ((keep)); then echo "kept: $work"; else rm -rf --one-file-system "$work"; fi
}
trap cleanup EXIT

# Everything inside runs in a mount namespace of its own, the servers also
# in a network namespace with only its loopback: the mounts into the root and
# the servers' sockets vanish with them.
set +e
unshare --mount --propagation private bash -s "$root" <<'INSIDE'
set -u
root=$1
fails=0
check() { if "${@:2}"; then echo "ok    $1"; else echo "FAIL  $1"; fails=$((fails + 1)); fi; }
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
# The uid and gid a DynamicUser= service gets: one no account names.
service_id=61234

# What the host is before the package: systemd (for its tools) and nginx.
in_root apt-get update -qq >/dev/null 2>&1
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends systemd nginx >/tmp/base.log 2>&1' ||
  { echo "FAIL  systemd and nginx install in the root"; cat "$root/tmp/base.log"; exit 1; }
# Every path in the root but apt's, dpkg's and the check's own.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/lib/dpkg \
      -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log/apt -o -path ./run \
      -o -path ./var/log/dpkg.log -o -path ./var/log/alternatives.log -o -path ./root -o -path ./var/lib/nginx \) -prune -o -print |
    sort)
}
snapshot >"$root/tmp/before.paths"
cp "$root/etc/passwd" "$root/tmp/passwd.before"
cp "$root/etc/group" "$root/tmp/group.before"

check "installs with its dependencies" \
  in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/reza-publisher.deb >/tmp/install.log 2>&1'
programs="/usr/bin/reza_seed /usr/bin/reza_introducer /usr/bin/reza_release /usr/bin/reza_sign
          /usr/lib/reza-publisher/require-settings"
files="/lib/systemd/system/reza-seed.service /lib/systemd/system/reza-introducer.service
       /etc/reza-publisher/seeder.conf /etc/reza-publisher/introducer.conf
       /etc/nginx/sites-available/reza-publisher /usr/share/doc/reza-publisher/deployment.md"
conffiles="/etc/reza-publisher/seeder.conf /etc/reza-publisher/introducer.conf /etc/nginx/sites-available/reza-publisher"
for f in $programs; do check "installed $f" test -x "$root$f"; done
for f in $files; do check "installed $f" test -f "$root$f"; done
check "installed /var/lib/reza-publisher/release" test -d "$root/var/lib/reza-publisher/release"
registered=$(in_root dpkg-query -W -f='${Conffiles}\n' reza-publisher)
for f in $conffiles; do check "conffile $f" grep -q " $f " <<<"$registered"; done
for u in reza-seed.service reza-introducer.service; do
  check "$u installed disabled" test "$(in_root systemctl is-enabled "$u" 2>&1)" = disabled
done
check "site not enabled on install" test ! -e "$root/etc/nginx/sites-enabled/reza-publisher"
check "no user or group made" cmp -s "$root/etc/passwd" "$root/tmp/passwd.before"
check "no group made" cmp -s "$root/etc/group" "$root/tmp/group.before"

# systemd-analyze in the root, on the installed units: any message fails.
verify_unit() {
  local out
  out=$(in_root systemd-analyze verify "/lib/systemd/system/$1" 2>&1) || { echo "$out"; return 1; }
  [[ -z $out ]] || { echo "$out"; return 1; }
}
exposure_ok() {
  local out
  # The threshold is in tenths of the exposure level.
  out=$(in_root systemd-analyze security --offline=yes --threshold=20 "/lib/systemd/system/$1" 2>&1) ||
    { grep -v '^✓' <<<"$out" | tail -n 20; return 1; }
  echo "      $(grep -o 'Overall exposure level.*' <<<"$out")"
}
for u in reza-seed.service reza-introducer.service; do
  check "systemd-analyze verify $u" verify_unit "$u"
  check "exposure of $u at most 2.0" exposure_ok "$u"
done

# The servers, in a network namespace of their own (apt, before and after,
# reaches the mirror): a function run there, its failures its exit code.
servers() {
  set -u
  fails=0
  ip link set lo up
  # A release made and signed with the packaged tools, where the site serves it.
  release=/var/lib/reza-publisher/release
  head -c 3000000 /dev/urandom >"$root/tmp/payload.bin"
  check "reza_release makes a release" in_root sh -c \
    "reza_release --out $release --replace --tracker http://127.0.0.1:18969/announce \
       --host-url http://update.example.com/ /tmp/payload.bin >/tmp/release.log 2>&1"
  check "reza_sign signs it" in_root sh -c \
    "reza_sign keygen /root/release.pem >/dev/null && reza_sign sign-release /root/release.pem $release >/tmp/sign.log 2>&1"
  chmod -R a+rX "$root$release"

  ln -s ../sites-available/reza-publisher "$root/etc/nginx/sites-enabled/reza-publisher"
  check "nginx -t with the site enabled" in_root sh -c 'nginx -t >/tmp/nginx-t.log 2>&1'
  in_root nginx -g 'daemon off;' >"$root/tmp/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1/ && break; sleep 0.1; done
  get() { curl -sf -H 'Host: update.example.com' -A 'publisher-check/1' "http://127.0.0.1$1"; }
  serves() { get "$1" | cmp -s - "$root$release/www$1"; }
  for path in /downloader/DownloaderInfo.txt /downloader/DownloaderInfo.txt.sig \
              /downloader/DownloaderInfo.txt.list /downloader/DownloaderInfo.txt.list.sig \
              /torrents/payload.bin.zip /files/payload.bin; do
    check "site serves $path" serves "$path"
  done
  web_seed_range() { [[ $(curl -sf -H 'Host: update.example.com' -r 0-99 http://127.0.0.1/files/payload.bin | wc -c) -eq 100 ]]; }
  check "site answers a web seed's range request" web_seed_range
  not_served() { local code; code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: update.example.com' "http://127.0.0.1$1"); [[ $code == 404 || $code == 403 ]]; }
  for path in /manifest /whitelist /torrents/payload.bin.torrent /; do
    check "site does not serve $path" not_served "$path"
  done
  stat_logged() {
    [[ $(get '/stat?event=check&n=1' | wc -c) -eq 0 ]] || return 1
    sleep 0.2
    grep -Eq '^127\.0\.0\.1 - - \[[^]]+\] "GET /stat\?event=check&n=1 HTTP/1\.1" 200 0 "-" "publisher-check/1"$' \
      "$root/var/log/nginx/reza-publisher-stat.log" ||
      { cat "$root/var/log/nginx/reza-publisher-stat.log"; return 1; }
  }
  check "/stat answers 200 and is logged in the combined format" stat_logged
  check "web seed answers logged with their bytes" grep -qx '127.0.0.1 3000000' "$root/var/log/nginx/reza-publisher-files.log"
  kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null

  # A unit's start commands as systemd would run them: its settings file in
  # the environment, %S as /var/lib, ${NAME} one word, $NAME split at spaces,
  # as the unprivileged service user, no new privileges, in its state
  # directory (systemd makes it below /var/lib/private with a link).
  unit_command() {  # UNIT KEY → the command line as sh text
    sed -n "s/^$2=//p" "$root/lib/systemd/system/$1" | head -n1 |
      sed -e 's|%S|/var/lib|g' -e 's|\${\([A-Za-z_][A-Za-z0-9_]*\)}|"${\1}"|g'
  }
  unit_environment() {
    sed -n 's/^Environment=//p' "$root/lib/systemd/system/$1" | sed -e 's|%S|/var/lib|g'
  }
  state_directory() {
    mkdir -p "$root/var/lib/private/$1"
    chmod 755 "$root/var/lib/private"  # systemd opens it to the service in its own namespace
    chown "$service_id:$service_id" "$root/var/lib/private/$1"
    ln -sfn "private/$1" "$root/var/lib/$1"
  }
  as_service() {  # UNIT SETTINGS KEY: becomes the unit's command for KEY
    local environment
    environment=$(unit_environment "$1")
    exec setpriv --no-new-privs chroot --userspec="$service_id:$service_id" "$root" /usr/bin/env -i \
      PATH=/usr/bin:/bin $environment /bin/sh -c "set -a; . $2; set +a; exec $(unit_command "$1" "$3")"
  }
  refuses_unconfigured() {
    local rc=0
    (as_service "$1" "$2" ExecStartPre) >/dev/null 2>"$root/tmp/refuse.err" || rc=$?
    [[ $rc -eq 2 ]] && grep -q "^not configured: set .* in $2" "$root/tmp/refuse.err"
  }
  check "reza-introducer refuses to start unconfigured" \
    refuses_unconfigured reza-introducer.service /etc/reza-publisher/introducer.conf
  check "reza-seed refuses to start unconfigured" \
    refuses_unconfigured reza-seed.service /etc/reza-publisher/seeder.conf

  sed -i 's/^INTRODUCER_LISTEN=$/INTRODUCER_LISTEN=127.0.0.1:18080/' "$root/etc/reza-publisher/introducer.conf"
  state_directory reza-introducer
  introducer_runs() {
    (as_service reza-introducer.service /etc/reza-publisher/introducer.conf ExecStartPre) || return 1
    as_service reza-introducer.service /etc/reza-publisher/introducer.conf ExecStart \
      >"$root/tmp/introducer.out" 2>&1 &
    local pid=$! ok=1
    for _ in $(seq 100); do grep -q '^listening' "$root/tmp/introducer.out" && break; sleep 0.1; done
    printf '\0' >/dev/udp/127.0.0.1/18080
    for _ in $(seq 50); do
      grep -qx 'keepalives 1' "$root/var/lib/reza-introducer/stats" 2>/dev/null && { ok=0; break; }
      sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid" || { echo "      introducer ended with $?"; ok=1; }
    ((ok == 0)) || cat "$root/tmp/introducer.out"
    return $ok
  }
  check "introducer, as its unit runs it, counts a keep-alive in its state directory" introducer_runs

  protocol_id=skyvault@20240618
  sed -i -e 's/^SEED_ADDRESS=$/SEED_ADDRESS=127.0.0.1/' -e 's/^SEED_PORT_FIRST=$/SEED_PORT_FIRST=16881/' \
    -e 's/^SEED_PORT_LAST=$/SEED_PORT_LAST=16891/' -e "s/^SEED_PROTOCOL_ID=\$/SEED_PROTOCOL_ID=$protocol_id/" \
    "$root/etc/reza-publisher/seeder.conf"
  state_directory reza-seed
  # The release read-only, as ProtectSystem=strict leaves it.
  mount --bind "$root$release" "$root$release"
  mount -o remount,bind,ro "$root$release"
  seeder_runs() {
    (as_service reza-seed.service /etc/reza-publisher/seeder.conf ExecStartPre) || return 1
    as_service reza-seed.service /etc/reza-publisher/seeder.conf ExecStart >"$root/tmp/seeder.out" 2>&1 &
    local pid=$! ok=1
    for _ in $(seq 300); do
      grep -qx seeding "$root/tmp/seeder.out" && { ok=0; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" || { echo "      seeder ended with $?"; ok=1; }
    ((ok == 0)) || cat "$root/tmp/seeder.out"
    return $ok
  }
  check "seeder, as its unit runs it, seeds the release from a read-only directory" seeder_runs
  check "seeder listened in its configured range" grep -Eqx 'listening port 168(8[1-9]|9[01])' "$root/tmp/seeder.out"
  umount "$root$release"

  return $((fails > 0 ? 1 : 0))
}
export -f servers check in_root
export root service_id
unshare --net bash -c servers || fails=$((fails + 1))

# As a publisher would have it at purge time: the units enabled, the site on.
for u in reza-seed.service reza-introducer.service; do in_root systemctl enable "$u" >/dev/null 2>&1; done
check "units enable offline" test -L "$root/etc/systemd/system/multi-user.target.wants/reza-seed.service"
check "purges cleanly, with the dependencies it pulled" in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq reza-publisher >/tmp/purge.log 2>&1 \
    && apt-get autoremove --purge -y -qq >>/tmp/purge.log 2>&1'
snapshot >"$root/tmp/after.paths"
nothing_left() {
  local left
  left=$(comm -13 "$root/tmp/before.paths" "$root/tmp/after.paths")
  [[ -z $left ]] || { sed 's/^/      left: /' <<<"$left"; return 1; }
}
check "nothing of the package or its services left" nothing_left
check "no user left" cmp -s "$root/etc/passwd" "$root/tmp/passwd.before"
check "no group left" cmp -s "$root/etc/group" "$root/tmp/group.before"
check "nginx still loads its configuration" in_root sh -c 'nginx -t >/tmp/nginx-t.log 2>&1'
exit $((fails > 0))
INSIDE
rc=$?
set -e
if ((rc == 0)); then echo "publisher-package-check: all ok"; else echo "publisher-package-check: FAILED"; fi
exit $rc
