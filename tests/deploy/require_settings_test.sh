#!/usr/bin/env bash
# The units' start guard, as a table: it passes only when every setting it
# is given is non-empty, and a refusal (code 2) names each empty one and the
# settings file; a name that is no setting's is refused, never evaluated.
#   require_settings_test.sh REQUIRE_SETTINGS
. "$(dirname "$0")/common.sh"
guard=$1

# case: name | environment (NAME=VALUE;...) | arguments | code | text stderr holds
cases=(
  "AllSet|A=1;B=x y|F A B|0|"
  "OneEmpty|A=1;B=|F A B|2|not configured: set B in F"
  "OneUnset|A=1|F A B|2|not configured: set B in F"
  "EveryEmptyNamed|A=;B=|F A B|2|not configured: set A B in F"
  "ValueWithSpacesAndQuotes|A=a 'b' \"c\"|F A|0|"
  "NoSettingNamed|A=1|F|2|usage"
  "NameWithDash|A=1|F A-B|2|not a setting name: A-B"
  "NameStartingWithDigit|A=1|F 1A|2|not a setting name: 1A"
  "NameInjectingACommand|A=1|F A;touch\${IFS}$work/injected|2|not a setting name"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name environment arguments code text <<<"$c"
  run_case() {
    local env_args=() args rc=0
    IFS=';' read -r -a env_args <<<"$environment"
    read -r -a args <<<"$arguments"
    env -i PATH=/usr/bin:/bin "${env_args[@]}" "$guard" "${args[@]}" >"$work/out" 2>"$work/err" || rc=$?
    [[ $rc -eq $code ]] || { echo "      code $rc, stderr: $(cat "$work/err")"; return 1; }
    [[ -z $text ]] || grep -qF -- "$text" "$work/err" || { echo "      stderr: $(cat "$work/err")"; return 1; }
    [[ ! -e $work/injected ]]
  }
  verdict "$name" run_case
done
finish
