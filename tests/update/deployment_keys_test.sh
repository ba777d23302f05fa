#!/bin/sh
# The configure step's key check, as a table: a profile builds only with two
# valid, different Ed25519 public keys, and a refusal names the key.
# Usage: deployment_keys_test.sh CHECK_SCRIPT SIGN_TOOL
set -u
check=$1
sign=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sh "$sign" keygen "$work/a.pem" >/dev/null || exit 1
sh "$sign" keygen "$work/b.pem" >/dev/null || exit 1
a=$(cat "$work/a.pub")
b=$(cat "$work/b.pub")

failures=0
# case: name, releasePublicKey, updatePublicKey, expected (ok or the text the refusal holds)
run() {
  printf '[General]\nProductName=X\n\n[Deployment]\nupdatePublicKey=%s\nreleasePublicKey=%s\n' \
    "$3" "$2" > "$work/profile.ini"
  cmake -DSETTINGS="$work/profile.ini" -P "$check" > "$work/out" 2>&1
  rc=$?
  # CMake wraps its messages: compare with the line breaks undone.
  out=$(tr '\n' ' ' < "$work/out" | tr -s ' ')
  if [ "$4" = ok ]; then
    [ $rc -eq 0 ] || { echo "FAIL $1: refused: $out"; failures=$((failures + 1)); }
  elif [ $rc -eq 0 ]; then
    echo "FAIL $1: accepted"; failures=$((failures + 1))
  else
    case "$out" in
      *"$4"*) echo "ok $1" ;;
      *) echo "FAIL $1: refused without naming '$4': $out"; failures=$((failures + 1)) ;;
    esac
  fi
}

run TwoKeys "$a" "$b" ok
run BothEmpty "" "" "releasePublicKey is not an Ed25519 public key"
run NoUpdateKey "$a" "" "updatePublicKey is not an Ed25519 public key"
run NoReleaseKey "" "$b" "releasePublicKey is not an Ed25519 public key"
run TooShort "${a%??}=" "$b" "releasePublicKey is not"
run NotBase64 "$(printf '%s' "$a" | tr 'A-Z' '*')" "$b" "releasePublicKey is not"
run ThirtyThreeBytes "$(head -c 33 /dev/zero | base64)" "$b" "releasePublicKey is not"
run SameKeyForBoth "$a" "$a" "are the same key"
exit $failures
