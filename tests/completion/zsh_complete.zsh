# Drives zsh's completion system for real: an interactive zsh in a pseudo-terminal loads
# compinit and the script, then gets LINE and a Tab. Every match the completion functions add
# (with compadd) is recorded, so this sees what zsh itself would offer.
#
#   zsh -f zsh_complete.zsh SCRIPT LINE WORKDIR [fpath]     (prints the matches, one per line)
#
# With "fpath" the script is installed as an autoloaded function (_NAME in a folder of
# $fpath) instead of being sourced.
emulate -R zsh
zmodload zsh/zpty zsh/zselect || exit 3
script=$1 line=$2 work=$3 how=${4:-source}
matches=$work/zsh-matches ready=$work/zsh-ready
: >| $matches
load="source ${(q)script}"
functions_dir=$work/functions
mkdir -p $functions_dir
if [[ $how == fpath && ${script:t} == _${line%% *} ]]; then
  # Already named as an autoloaded function (an installed file): found in its own folder.
  functions_dir=${script:h}
  load="# autoloaded from $functions_dir"
elif [[ $how == fpath ]]; then
  cp $script $work/functions/_${line%% *}
  load="# autoloaded from $work/functions"
fi

cat >| $work/zsh-setup <<SETUP
PS1='' PROMPT='' RPROMPT=''
HOME=${(q)work}/home
fpath=(${(q)functions_dir} \$fpath)
autoload -Uz compinit && compinit -u -D
$load
bindkey '^I' complete-word
zstyle ':completion:*' list-prompt ''
# Records the matches of every call that adds them; calls that only compute (-O, -A, -D)
# belong to the completion functions' own bookkeeping.
compadd() {
  if (( \${@[(I)-[OAD]]} )); then builtin compadd "\$@"; return; fi
  local -a __got
  builtin compadd -O __got "\$@"
  (( \$#__got )) && print -rl -- \$__got >> ${(q)matches}
  builtin compadd "\$@"
}
__recorded() { print -r -- '<done>' >> ${(q)matches} }
comppostfuncs=(__recorded)
print ready >| ${(q)ready}
SETUP

zpty comp zsh -f -i
zpty -w comp "source ${(q)work}/zsh-setup"

# Waits (loosely: up to about 20 seconds) for a file to hold a line; drains the terminal meanwhile.
await() {
  local i junk
  for i in {1..400}; do
    [[ -s $1 ]] && grep -qx -- $2 $1 && return 0
    while zpty -r -t comp junk 2>/dev/null; do :; done
    zselect -t 2
  done
  return 1
}

await $ready ready || { print -u2 "zsh_complete: the shell did not start"; zpty -d comp; exit 4 }
zpty -w -n comp "$line"$'\t'
await $matches '<done>' || { print -u2 "zsh_complete: no completion ran"; zpty -d comp; exit 5 }
zpty -d comp
grep -vx '<done>' $matches || true
