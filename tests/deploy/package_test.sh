#!/usr/bin/env bash
# The publisher's Debian package, made from this build as its target makes
# it: every file where Debian and the units look for it (programs
# executable), the settings and the site as conffiles, the units neither
# enabled nor linked, the dependencies its programs and scripts need, and
# maintainer scripts that sh can read.
#   package_test.sh CPACK_CONFIG
. "$(dirname "$0")/common.sh"
config=$1

made() {
  cpack --config "$config" -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; return 1; }
  deb=$(ls "$work"/reza-publisher_*.deb 2>/dev/null | head -n1)
  [[ -n $deb ]] || { cat "$work/cpack.log"; return 1; }
  dpkg-deb -c "$deb" | awk '{print $1, $6}' | sed 's| \./| /|' >"$work/contents"
  mkdir -p "$work/control"
  dpkg-deb -e "$deb" "$work/control"
}
verdict "the package is made" made || finish

# case: path | what it must be (x: an executable file, f: a file, d: a directory)
cases=(
  "/usr/bin/reza_seed|x" "/usr/bin/reza_introducer|x" "/usr/bin/reza_release|x" "/usr/bin/reza_sign|x"
  "/usr/lib/reza-publisher/require-settings|x"
  "/lib/systemd/system/reza-seed.service|f" "/lib/systemd/system/reza-introducer.service|f"
  "/etc/reza-publisher/seeder.conf|f" "/etc/reza-publisher/introducer.conf|f"
  "/etc/nginx/sites-available/reza-publisher|f"
  "/usr/share/doc/reza-publisher/deployment.md|f"
  "/var/lib/reza-publisher/release/|d"
)
for c in "${cases[@]}"; do
  IFS='|' read -r path kind <<<"$c"
  holds() {
    case $kind in
      x) grep -Eq "^-rwxr-xr-x $path\$" "$work/contents" ;;
      f) grep -Eq "^-rw-r--r-- $path\$" "$work/contents" ;;
      d) grep -Eq "^drwxr-xr-x $path\$" "$work/contents" ;;
    esac
  }
  verdict "holds $path ($kind)" holds
done
# What only a publisher's action may bring: enabled units, an enabled site.
not_enabled() { ! grep -Eq '\.wants/|/sites-enabled/' "$work/contents"; }
verdict "holds no enabled unit or site" not_enabled
nothing_outside_debian_paths() {
  ! grep -Ev ' /(usr/(bin|lib/reza-publisher|share/doc/reza-publisher)|lib/systemd/system|etc/(reza-publisher|nginx)|var/lib/reza-publisher)(/|$)' \
      "$work/contents" | grep -Ev ' /(usr|lib|etc|var|var/lib|usr/lib|usr/share|usr/share/doc|lib/systemd)/$'
}
verdict "holds nothing elsewhere (nothing under /usr/local or the build tree)" nothing_outside_debian_paths
conffiles_exact() {
  diff <(sort "$work/control/conffiles") <(printf '%s\n' /etc/nginx/sites-available/reza-publisher \
    /etc/reza-publisher/introducer.conf /etc/reza-publisher/seeder.conf)
}
verdict "the settings and the site are its conffiles" conffiles_exact
# case: control field | a dependency it must name
deps=(
  "Depends|openssl" "Depends|libc6" "Depends|libssl3" "Depends|libminizip1"
  "Recommends|nginx"
)
for d in "${deps[@]}"; do
  IFS='|' read -r field name <<<"$d"
  names() { grep "^$field:" "$work/control/control" | grep -Eq "[:,] $name( |,|\$)"; }
  verdict "$field names $name" names
done
for script in postinst prerm postrm; do
  readable() { [[ -x $work/control/$script ]] && sh -n "$work/control/$script"; }
  verdict "$script is an executable sh script" readable
done
finish
