# Sourced by the deployment's tests: a scratch directory, a verdict per case
# ("ok"/"FAIL"), and a unit's commands rendered as systemd would run them.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
verdict() {  # NAME COMMAND...: the case passes when COMMAND succeeds
  if "${@:2}"; then echo "ok    $1"; else echo "FAIL  $1"; failures=$((failures + 1)); fi
}
finish() {
  [ "$failures" -eq 0 ]
  exit $?
}

# The unit's KEY (ExecStart, ExecStartPre) as sh text: %S is STATE, ${NAME}
# one word, $NAME split at spaces; the installed programs at the build's.
#   unit_command UNIT_FILE KEY STATE BIN_DIR DEPLOY_DIR
unit_command() {
  sed -n "s/^$2=//p" "$1" | head -n1 |
    sed -e "s|%S|$3|g" -e 's|\${\([A-Za-z_][A-Za-z0-9_]*\)}|"${\1}"|g' \
        -e "s|/usr/bin/|$4/|g" -e "s|/usr/lib/reza-publisher/|$5/|g"
}
# Runs the unit's KEY with SETTINGS loaded into the environment, as systemd
# loads its EnvironmentFile; becomes that command.
#   run_unit UNIT_FILE KEY STATE BIN_DIR DEPLOY_DIR SETTINGS
run_unit() {
  local command
  command=$(unit_command "$1" "$2" "$3" "$4" "$5")
  exec env -i PATH=/usr/bin:/bin /bin/sh -c "set -a; . '$6'; set +a; exec $command"
}
