#!/bin/sh
# Signing of downloader builds for the self-update. The program trusts a new
# build only with a detached Ed25519 signature (the 64 raw bytes, published as
# the build's URL + ".sig") made by the key whose public half is the setting
# "updatePublicKey" of its deployment profile ("Deployment" section).
#
#   sign-downloader.sh keygen KEY.pem       new key pair: KEY.pem (private, mode
#                                           0600) and KEY.pub (the setting's value)
#   sign-downloader.sh pubkey KEY.pem       prints the setting's value for KEY.pem
#   sign-downloader.sh sign KEY.pem FILE    writes FILE.sig beside FILE
#   sign-downloader.sh verify PUBKEY FILE   checks FILE.sig (PUBKEY: the setting's value)
#   sign-downloader.sh release KEY.pem PROGRAM RELEASE_DIR
#                                           puts PROGRAM into a release made by
#                                           reza_release, at its default downloader
#                                           URL (www/downloader/ReVudovizazo), signed
#   sign-downloader.sh sign-release KEY.pem RELEASE_DIR [SEQUENCE] [--expires UNIX_TIME]
#                                           signs a release made by reza_release:
#                                           writes the release list (SEQUENCE, default
#                                           the current time in seconds; the expiry,
#                                           default 7 days from now; the SHA-256 of
#                                           the information file and of every
#                                           archive; the program's SHA-256 and size
#                                           when the release holds one) beside the
#                                           information file, and signs both (".sig")
#   sign-downloader.sh refresh-release KEY.pem RELEASE_DIR [--expires UNIX_TIME]
#                                           signs the published list again with a
#                                           later expiry (default 7 days from now),
#                                           nothing else changed: run it before the
#                                           list expires (say daily from cron)
#
# KEY.pem of sign-release and refresh-release is the release key (the
# setting "releasePublicKey"); of sign and release, the update key
# ("updatePublicKey"). The two must differ: a build refuses to configure
# with one key for both.
#
# The private key stays with the publisher: never in the repository, never on
# the update host.
set -eu

usage() {
  sed -n '2,39p' "$0" >&2
  exit 2
}

# The setting's value: base64 of the 32 raw public key bytes, which are the
# tail of the key's DER SubjectPublicKeyInfo.
pubkey() {
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64
}

# Fails unless $1 is a decimal number ($2 names it).
number() {
  case "$1" in
    ''|*[!0-9]*) echo "sign-downloader: $2 must be a number" >&2; exit 1 ;;
  esac
}

[ $# -ge 2 ] || usage
command=$1
shift
case "$command" in
  keygen)
    [ $# -eq 1 ] || usage
    key=$1
    [ ! -e "$key" ] || { echo "sign-downloader: $key exists" >&2; exit 1; }
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
    pubkey "$key" > "${key%.pem}.pub"
    ;;
  pubkey)
    [ $# -eq 1 ] || usage
    pubkey "$1"
    ;;
  sign)
    [ $# -eq 2 ] || usage
    openssl pkeyutl -sign -inkey "$1" -rawin -in "$2" -out "$2.sig.tmp"
    mv "$2.sig.tmp" "$2.sig"
    ;;
  verify)
    [ $# -eq 2 ] || usage
    der=$(mktemp)
    trap 'rm -f "$der"' EXIT
    # DER SubjectPublicKeyInfo prefix of an Ed25519 key, then the raw key.
    { printf '\060\052\060\005\006\003\053\145\160\003\041\000'
      printf '%s' "$1" | base64 -d; } > "$der"
    openssl pkeyutl -verify -pubin -keyform DER -inkey "$der" -rawin -in "$2" -sigfile "$2.sig"
    ;;
  release)
    [ $# -eq 3 ] || usage
    [ -d "$3/www/downloader" ] || { echo "sign-downloader: $3 is not a release" >&2; exit 1; }
    target="$3/www/downloader/ReVudovizazo"
    # The signature first: a program is never served without its own.
    cp "$2" "$target.tmp"
    chmod 0644 "$target.tmp"
    openssl pkeyutl -sign -inkey "$1" -rawin -in "$target.tmp" -out "$target.sig.tmp"
    mv "$target.sig.tmp" "$target.sig"
    mv "$target.tmp" "$target"
    ;;
  sign-release)
    key=$1
    release=$2
    shift 2
    sequence=$(date +%s)
    expires=$(( $(date +%s) + 7 * 24 * 3600 ))
    while [ $# -gt 0 ]; do
      case "$1" in
        --expires) [ $# -ge 2 ] || usage; expires=$2; shift 2 ;;
        *) sequence=$1; shift ;;
      esac
    done
    www="$release/www"
    info="$www/downloader/DownloaderInfo.txt"
    [ -f "$info" ] || { echo "sign-downloader: $release is not a release" >&2; exit 1; }
    number "$sequence" sequence
    number "$expires" expiry
    list="$info.list"
    {
      echo "sequence $sequence"
      echo "expires $expires"
      for file in "$info" "$www"/torrents/*.zip; do
        [ -f "$file" ] || continue
        printf 'sha256 %s %s\n' "$(sha256sum < "$file" | cut -d' ' -f1)" "${file##*/}"
      done
      program="$www/downloader/ReVudovizazo"
      if [ -f "$program" ]; then
        printf 'program %s %s %s\n' "$(sha256sum < "$program" | cut -d' ' -f1)" \
          "$(wc -c < "$program" | tr -d ' ')" "${program##*/}"
      fi
    } > "$list.tmp"
    # The list goes in place last, after the signatures it comes with.
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$info" -out "$info.sig.tmp"
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$list.tmp" -out "$list.sig.tmp"
    mv "$info.sig.tmp" "$info.sig"
    mv "$list.sig.tmp" "$list.sig"
    mv "$list.tmp" "$list"
    ;;
  refresh-release)
    key=$1
    release=$2
    shift 2
    expires=$(( $(date +%s) + 7 * 24 * 3600 ))
    case "${1:-}" in
      --expires) [ $# -eq 2 ] || usage; expires=$2 ;;
      '') ;;
      *) usage ;;
    esac
    number "$expires" expiry
    list="$release/www/downloader/DownloaderInfo.txt.list"
    [ -f "$list" ] || { echo "sign-downloader: $release has no signed release list" >&2; exit 1; }
    sed "s/^expires .*/expires $expires/" "$list" > "$list.tmp"
    grep -q "^expires $expires\$" "$list.tmp" ||
      { rm -f "$list.tmp"; echo "sign-downloader: $list has no expiry line" >&2; exit 1; }
    openssl pkeyutl -sign -inkey "$key" -rawin -in "$list.tmp" -out "$list.sig.tmp"
    # A client between the two renames sees a list and a signature that do not
    # match, refuses and tries again on its next start.
    mv "$list.sig.tmp" "$list.sig"
    mv "$list.tmp" "$list"
    ;;
  *)
    usage
    ;;
esac
