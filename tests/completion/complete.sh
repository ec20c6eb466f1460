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
#
# With COMPLETION_INSTALL_PREFIX set, nothing is generated: each shell finds the completion
# file installed under that prefix the way it finds a packaged one (bash-completion and fish
# through XDG_DATA_DIRS, zsh through fpath); bash-plain sources the installed bash file.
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
installed=${COMPLETION_INSTALL_PREFIX:+$(realpath "$COMPLETION_INSTALL_PREFIX")}
if [[ -n $installed ]]; then
  export XDG_DATA_DIRS="$installed/share"
  case $mode in
    bash) : >"$tmp/script" ;;   # bash-completion loads it on first use
    bash-plain) cp "$installed/share/bash-completion/completions/$name" "$tmp/script" ;;
    zsh | zsh:fpath) mode=zsh:fpath ;;
  esac
fi
gen=("$name" completion "$shell")
[[ $mode == fish:nodesc ]] && gen+=(--no-descriptions)
# COMPLETION_SCRIPT_CACHE (a folder) keeps generated scripts across calls for the same program.
cached=${COMPLETION_SCRIPT_CACHE:+$COMPLETION_SCRIPT_CACHE/$name.${gen[*]:2}}
cached=${cached// /_}
if [[ -n $installed ]]; then
  :
elif [[ -n $cached && -s $cached ]]; then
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
      if ! complete -p "${COMP_WORDS[0]}" >/dev/null 2>&1 && declare -F __load_completion >/dev/null; then
        __load_completion "${COMP_WORDS[0]}"
      fi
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
    script=$tmp/script
    [[ -n $installed ]] && script=$installed/share/zsh/vendor-completions/_$name
    zsh -f "$here/zsh_complete.zsh" "$script" "$line" "$tmp" "${mode#zsh:}"
    ;;
  fish | fish:desc | fish:nodesc)
    if [[ -n $installed ]]; then
      # Only the full start-up reads XDG_DATA_DIRS for vendor completions.
      fish -c 'complete -C $argv[1]' "$line"
    else
      fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' "$tmp/script" "$line"
    fi |
      if [[ $mode == fish ]]; then cut -f1; else sed 's/\t\(.*\)$/ (\1)/'; fi
    ;;
  *)
    echo "complete.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac | LC_ALL=C sort -u
