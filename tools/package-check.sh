#!/usr/bin/env bash
# Installs the program's Debian package in a fresh, minimal Debian 12 root,
# starts it there, and removes it again; the host's own packages are never
# touched. Needs root (debootstrap, chroot, namespaces) and apt's mirror.
#   tools/package-check.sh [build dir] [--keep]
# The package is made first (cmake --build BUILD --target deb). The
# minimal root is made once by debootstrap from the mirror apt uses and kept
# as a tarball in ~/.cache/ReVudovizazo/; every run unpacks a fresh copy in a
# temporary directory and deletes it afterwards (--keep leaves it).
# Checks, each printed as "ok"/"FAIL":
#   the package installs with apt, pulling its declared dependencies;
#   the program, its desktop entry and its icons are where a desktop looks;
#   xdg-open, which opens the website and the installer, came with it;
#   --version and --help answer without a display, --foo gives the usage and 2;
#   the program starts, as an ordinary user, on a real X display (Xvfb on the
#   host, reached through its socket) and on the offscreen platform, and
#   shows its window (its log's start banner; the window on the display);
#   the package removes cleanly, leaving none of its files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
keep=0
for a in "$@"; do
  case $a in
    --keep) keep=1 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) build=$a ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then echo "package-check: needs root" >&2; exit 2; fi
for tool in debootstrap chroot unshare Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "package-check: $tool missing (scripts/setup --tools)" >&2; exit 2; }
done

cmake --build "$build" --target deb >/dev/null
deb=$(ls -t "$build"/revudovizazo_*.deb | head -n1)
echo "package: $deb"

. tools/debian-minbase.sh
work=$(mktemp -d /tmp/package-check.XXXXXX)
root=$work/root
debian_fresh_root "$work" "$deb" package.deb

# A display on the host; the root reaches it through the socket's directory.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display=$(tr -dc 0-9 <"$work/display")
  [[ -n $display ]] && break
  sleep 0.1
done
[[ -n $display ]] || { echo "package-check: Xvfb did not start" >&2; exit 1; }
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  if ((keep)); then echo "kept: $work"; else rm -rf --one-file-system "$work"; fi
}
trap cleanup EXIT

# Everything inside runs in a mount namespace of its own: the mounts into the
# root vanish with it, whatever happens.
set +e
DISPLAY_NUMBER=$display unshare --mount --propagation private bash -s "$root" <<'INSIDE'
set -u
root=$1
fails=0
check() { if "${@:2}"; then echo "ok    $1"; else echo "FAIL  $1"; fails=$((fails + 1)); fi; }
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

export DEBIAN_FRONTEND=noninteractive
in_root apt-get update -qq >/dev/null 2>&1
check "installs with its dependencies" \
  in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/package.deb >/tmp/install.log 2>&1'
files="/usr/bin/ReVudovizazo /usr/share/applications/revudovizazo.desktop
       /usr/share/icons/hicolor/48x48/apps/revudovizazo.png /usr/share/icons/hicolor/256x256/apps/revudovizazo.png"
for f in $files; do check "installed $f" test -f "$root$f"; done
check "xdg-open installed with it (opens the website and the installer)" test -x "$root/usr/bin/xdg-open"
check "desktop entry starts the installed program" \
  grep -qx 'Exec=ReVudovizazo' "$root/usr/share/applications/revudovizazo.desktop"
in_root useradd -m player >/dev/null 2>&1
as_player() { chroot --userspec=player:player "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/player "$@"; }
version_answers() { as_player ReVudovizazo --version | grep -q '^ReVudovizazo [0-9.]*$'; }
help_answers() { as_player ReVudovizazo --help | grep -q -- '--version'; }
check "--version without a display" version_answers
check "--help without a display" help_answers
unknown_option_usage() {
  local rc=0
  as_player ReVudovizazo --foo >/dev/null 2>"$root/tmp/usage.err" || rc=$?
  [[ $rc -eq 2 ]] && grep -q '^Usage: ReVudovizazo' "$root/tmp/usage.err"
}
check "--foo without a display: the usage and code 2" unknown_option_usage

# Starts the program as the player on a platform and waits (bounded) for its
# log's start banner and, on X, its window; then ends it by its PID.
start_program() {
  local platform=$1 tmp=/home/player/tmp-$1
  as_player mkdir -p -m 700 "$tmp"
  unshare --net chroot --userspec=player:player "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
    HOME=/home/player TMPDIR="$tmp/" XDG_RUNTIME_DIR="$tmp" QT_QPA_PLATFORM="$platform" \
    DISPLAY=":$DISPLAY_NUMBER" ReVudovizazo >"$root$tmp.out" 2>&1 &
  local pid=$! ok=1
  for _ in $(seq 300); do
    if grep -qs 'ReVudovizazo.exe run' "$root$tmp"/NURADownloader/*.log.* 2>/dev/null; then
      if [[ $platform != xcb ]] || DISPLAY=":$DISPLAY_NUMBER" xwininfo -root -tree | grep -q '655x451'; then
        ok=0; break
      fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || { cat "$root$tmp.out"; ok=1; }
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  return $ok
}
check "starts and shows its window on X" start_program xcb
check "starts on the offscreen platform" start_program offscreen

check "removes cleanly" in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq revudovizazo >/tmp/remove.log 2>&1'
left=0
for f in $files; do [[ -e $root$f ]] && left=1; done
check "no file of the package left" test $left -eq 0
exit $((fails > 0))
INSIDE
rc=$?
set -e
if ((rc == 0)); then echo "package-check: all ok"; else echo "package-check: FAILED"; fi
exit $rc
