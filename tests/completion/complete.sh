#!/usr/bin/env bash
# Prints what a real shell offers when Tab is pressed at the end of a command line, using the
# completion script that the program itself generates. One candidate per line, sorted.
#
#   complete.sh MODE PROGRAM LINE [SCRIPT_ARGS...]
#
# MODE: bash (with the bash-completion helpers), bash-plain (without them), zsh (the real
# completion system, driven through a pseudo-terminal; the script sourced), zsh:fpath (the
# script installed as an autoloaded function instead), fish, fish:desc (candidates shown as
# "value (description)"), fish:nodesc (script made with --no-descriptions, descriptions kept).
# PROGRAM is the built program; it is run under the name of LINE's first word. SCRIPT_ARGS
# go to "<name> completion <shell>" (e.g. flags a configuration hook needs); the completion
# queries themselves run without them.
set -euo pipefail

mode=$1 program=$2 line=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
name=${line%% *}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/home"
ln -s "$(realpath "$program")" "$tmp/bin/$name"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"

shell=${mode%%[-:]*}
gen=("$name" completion "$shell")
[[ $mode == fish:nodesc ]] && gen+=(--no-descriptions)
# COMPLETION_SCRIPT_CACHE (a folder) keeps generated scripts across calls for the same program.
cached=${COMPLETION_SCRIPT_CACHE:+$COMPLETION_SCRIPT_CACHE/$name.${gen[*]:2}}
cached=${cached// /_}
if [[ -n $cached && -s $cached ]]; then
  cp "$cached" "$tmp/script"
else
  "${gen[@]}" "$@" >"$tmp/script"
  [[ -n $cached ]] && cp "$tmp/script" "$cached"
fi

case $mode in
  bash | bash-plain)
    helpers=0
    [[ $mode == bash ]] && helpers=1
    bash --norc --noprofile -c '
      helpers=$1 script=$2 line=$3
      if (( helpers )); then
        source /usr/share/bash-completion/bash_completion || exit 3
        declare -F _get_comp_words_by_ref >/dev/null || exit 3
      fi
      source "$script"
      # Split the way readline does for completion: at blanks, and "=" stands alone.
      read -ra raw <<<"$line"
      COMP_WORDS=()
      for w in "${raw[@]}"; do
        while [[ $w == *=* ]]; do
          [[ -n ${w%%=*} ]] && COMP_WORDS+=("${w%%=*}")
          COMP_WORDS+=("=")
          w=${w#*=}
        done
        [[ -n $w ]] && COMP_WORDS+=("$w")
      done
      [[ $line == *" " || ${COMP_WORDS[-1]} == "=" ]] && COMP_WORDS+=("")
      COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
      COMP_LINE=$line
      COMP_POINT=${#line}
      compspec=$(complete -p "${COMP_WORDS[0]}") || exit 4
      fn=${compspec##* -F }
      fn=${fn%% *}
      COMPREPLY=()
      "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      (( ${#COMPREPLY[@]} )) && printf "%s\n" "${COMPREPLY[@]}"
      exit 0
    ' bash "$helpers" "$tmp/script" "$line"
    ;;
  zsh | zsh:fpath)
    zsh -f "$here/zsh_complete.zsh" "$tmp/script" "$line" "$tmp" "${mode#zsh:}"
    ;;
  fish | fish:desc | fish:nodesc)
    fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' "$tmp/script" "$line" |
      if [[ $mode == fish ]]; then cut -f1; else sed 's/\t\(.*\)$/ (\1)/'; fi
    ;;
  *)
    echo "complete.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac | LC_ALL=C sort -u
