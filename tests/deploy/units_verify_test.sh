#!/usr/bin/env bash
# The publisher's systemd units pass systemd-analyze verify without a single
# message, with their programs where the build puts them, and their
# sandboxing keeps the exposure systemd-analyze security rates at most 2.0.
#   units_verify_test.sh DEPLOY_DIR BIN_DIR
. "$(dirname "$0")/common.sh"
deploy=$1
bin=$2
command -v systemd-analyze >/dev/null || { echo "FAIL  systemd-analyze missing (scripts/setup)"; exit 1; }

verify_clean() {
  local out rc=0
  out=$(cd "$work" && systemd-analyze verify --man=no "$1" 2>&1) || rc=$?
  [[ $rc -eq 0 && -z $out ]] || { echo "$out"; return 1; }
}
exposure_at_most_2() {
  local out
  # The threshold is in tenths of the exposure level.
  out=$(systemd-analyze security --offline=yes --threshold=20 "$1" 2>&1) ||
    { grep -v '^✓' <<<"$out" | tail -n 25; return 1; }
}
for unit in reza-seed.service reza-introducer.service; do
  sed -e "s|/usr/bin/|$bin/|g" -e "s|/usr/lib/reza-publisher/|$deploy/|g" \
    "$deploy/$unit" >"$work/$unit"
  verify_clean_unit() { verify_clean "$work/$unit"; }
  verdict "$unit verifies clean" verify_clean_unit
  verdict "$unit exposure at most 2.0" exposure_at_most_2 "$deploy/$unit"
done
finish
