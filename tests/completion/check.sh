#!/usr/bin/env bash
# Checks the completion scripts of a program built on our command-line framework in a real
# shell, against a file of cases.
#
#   check.sh MODE PROGRAM CASES [SCRIPT_ARGS...]
#
# MODE as for complete.sh (bash, bash-plain, zsh, fish). Each line of CASES reads
#   <modes> | "<command line, cursor at its end>" | <expected candidates, ", "-separated>
# where <modes> is "all" or a comma-separated list of modes; a variant (zsh:fpath,
# fish:desc, fish:nodesc) runs with the checks of its shell. An empty expectation means no
# candidate at all. Lines starting with "#" and blank lines are ignored.
#
# A program whose configuration hook needs settings gets them as SCRIPT_ARGS (used only to
# generate the script) or from the environment.
set -uo pipefail

mode=$1 program=$2 cases=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

tool=${mode%%[-:]*}
command -v "$tool" >/dev/null || { echo "check.sh: $tool is not installed (see scripts/deps)" >&2; exit 1; }

export COMPLETION_SCRIPT_CACHE
COMPLETION_SCRIPT_CACHE=$(mktemp -d)
trap 'rm -rf "$COMPLETION_SCRIPT_CACHE"' EXIT

failures=0 checked=0
while IFS= read -r entry || [[ -n $entry ]]; do
  [[ -z ${entry// /} || $entry == \#* ]] && continue
  modes=${entry%%|*}
  rest=${entry#*|}
  expected=${rest##*|}
  cmdline=${rest%|*}
  cmdline=${cmdline#*\"}
  cmdline=${cmdline%\"*}
  expected=$(sed 's/^ *//; s/ *$//' <<<"$expected")
  want=$( [[ -n $expected ]] && sed 's/, /\n/g' <<<"$expected" | LC_ALL=C sort -u )

  for m in $(IFS=,; for x in $modes; do echo "${x// /}"; done); do
    if [[ $m == all ]]; then
      run=$mode
    elif [[ $m == "$mode" || $m == "$mode":* ]]; then
      run=$m
    else
      continue
    fi
    checked=$((checked + 1))
    got=$("$here/complete.sh" "$run" "$program" "$cmdline" "$@" 2>"$COMPLETION_SCRIPT_CACHE/stderr")
    status=$?
    if (( status != 0 )) || [[ "$got" != "$want" ]]; then
      failures=$((failures + 1))
      echo "FAIL [$run] \"$cmdline\" (exit $status)"
      echo "  want: $(paste -sd' ' <<<"$want")"
      echo "  got:  $(paste -sd' ' <<<"$got")"
      sed 's/^/  stderr: /' "$COMPLETION_SCRIPT_CACHE/stderr"
    fi
  done
done <"$cases"

echo "$checked checked, $failures failed ($mode)"
(( checked > 0 && failures == 0 ))
