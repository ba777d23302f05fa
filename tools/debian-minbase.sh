# Sourced by the package checks: prints the path of a minimal Debian 12 root
# as a tarball, made once by debootstrap from the mirror apt uses and kept in
# ~/.cache/ReVudovizazo/. Each check unpacks a fresh copy of it.
debian_minbase_tarball() {
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/ReVudovizazo
  local base=$cache/debian-bookworm-minbase.tar
  mkdir -p "$cache"
  if [[ ! -f $base ]]; then
    local mirror="" uri
    while read -r uri; do
      if curl -sfI "${uri%/}/dists/bookworm/Release" >/dev/null; then mirror=${uri%/}; break; fi
    done < <({ grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
                 sed -E 's/^\s*URIs:\s*//' | tr ' ' '\n'
               grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
                 sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?//' | awk '{print $1}'; } | awk 'NF && !seen[$0]++')
    [[ -n $mirror ]] || { echo "no Debian mirror in apt's sources" >&2; return 2; }
    echo "making the minimal root from $mirror (once)" >&2
    local tmproot
    tmproot=$(mktemp -d /tmp/package-check-base.XXXXXX)
    debootstrap --variant=minbase bookworm "$tmproot" "$mirror" >/dev/null
    tar -C "$tmproot" -cf "$base.part" .
    mv "$base.part" "$base"
    rm -rf --one-file-system "$tmproot"
  fi
  echo "$base"
}

# Unpacks a fresh copy of that root into DIR/root and puts the package DEB
# in its /tmp as NAME, with the host's name servers for apt.
debian_fresh_root() {
  local dir=$1 deb=$2 name=$3 base
  base=$(debian_minbase_tarball) || return
  mkdir -p "$dir/root"
  tar -C "$dir/root" -xf "$base"
  chmod 755 "$dir/root"  # the tarball keeps its temporary directory's 0700
  cp "$deb" "$dir/root/tmp/$name"
  cp /etc/resolv.conf "$dir/root/etc/resolv.conf" 2>/dev/null || true
}
