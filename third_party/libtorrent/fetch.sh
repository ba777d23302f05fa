#!/usr/bin/env bash
# Fetches a Debian source file (the library's original tarball) from the
# mirror that apt is already configured with, into a cache outside the build
# tree, and checks it against the SHA-256 pinned in the repository. Prints the
# cached file's path on success.
#   fetch.sh POOL_PATH FILE_NAME SHA256
# POOL_PATH is the file's directory below the archive root, e.g.
# pool/main/libt/libtorrent-rasterbar. DOWNLOADER_SOURCE_CACHE overrides the
# cache directory (default: $XDG_CACHE_HOME/ReVudovizazo or ~/.cache/...).
set -euo pipefail
pool=$1 name=$2 want=$3
cache=${DOWNLOADER_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ReVudovizazo}
mkdir -p "$cache"
file=$cache/$name

check() { [[ -f $1 ]] && [[ $(sha256sum "$1" | cut -d' ' -f1) == "$want" ]]; }

if check "$file"; then echo "$file"; exit 0; fi

# Archive roots from apt's sources: one-line "deb URI suite ..." entries and
# deb822 "URIs:" fields. Security and update mirrors come along; the pool
# file is simply not found there.
mirrors=()
while read -r uri; do
  uri=${uri%/}
  [[ $uri == http://* || $uri == https://* ]] && mirrors+=("$uri")
done < <(
  { grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?//' | awk '{print $1}' || true
    grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
      sed -E 's/^\s*URIs:\s*//' | tr ' ' '\n' || true
  } | awk 'NF && !seen[$0]++')

tmp=$(mktemp "$cache/.$name.XXXXXX")
trap 'rm -f "$tmp"' EXIT
for m in "${mirrors[@]}"; do
  if curl -sfL --retry 2 -o "$tmp" "$m/$pool/$name" && check "$tmp"; then
    mv "$tmp" "$file"
    echo "$file"
    exit 0
  fi
done
echo "fetch.sh: $name not found with SHA-256 $want on any apt mirror (${mirrors[*]:-none})" >&2
exit 1
