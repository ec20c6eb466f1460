#!/usr/bin/env bash
# Installs a build into PREFIX (emptied first) with `cmake --install` and checks what lands
# there: exactly the files of EXPECTED with their modes, directories open to all, every
# manual page free of groff warnings, and every page naming all the flags that its command's
# --help lists.
#
#   check_install.sh BUILD_DIR PREFIX EXPECTED
set -euo pipefail

build=$1 prefix=$2 expected=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

want=$(grep -v '^#' "$expected" | LC_ALL=C sort)
got=$(cd "$prefix" && find . -type f -printf '%m %P\n' | LC_ALL=C sort)
if [[ $got != "$want" ]]; then
  fail "installed files differ from $expected (< expected, > installed)"
  diff <(echo "$want") <(echo "$got") | grep '^[<>]' || true
fi
while IFS= read -r dir; do fail "directory $dir has mode $(stat -c %a "$dir"), not 755"; done \
  < <(find "$prefix" -type d ! -perm 755)

# A page as a reader sees it, in plain ASCII, one long line per paragraph so that no flag
# name is broken at a line end.
render() { zcat "$1" | groff -man -Tascii -P-cbou -rLL=400n -rHY=0 -ww 2>&1; }

bin=$prefix/bin
for page in "$prefix"/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  warnings=$(zcat "$page" | groff -man -z -ww 2>&1)
  [[ -z $warnings ]] || fail "$name(1): groff warns: $warnings"

  case $name in
    quaylock-sandbox) help=$("$bin/quaylock-sandbox" --help) ;;
    quaylock) help=$("$bin/quaylock" --help) ;;
    quaylock-completion-*) help=$("$bin/quaylock" completion "${name#quaylock-completion-}" --help) ;;
    *) help=$("$bin/quaylock" "${name#quaylock-}" --help) ;;
  esac
  text=$(render "$page")
  grep -q "^NAME" <<<"$text" || fail "$name(1) has no NAME section"
  for flag in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
    grep -qF -- "$flag" <<<"$text" || fail "$name(1) does not mention $flag"
  done
done

version=$("$bin/quaylock" version)
[[ $version == delivery/* ]] || fail "installed quaylock version printed: $version"

(( failures == 0 )) && echo "install into $prefix: $(wc -l <<<"$got") files checked"
(( failures == 0 ))
