#!/usr/bin/env bash
# Checks a Linux tarball: one top folder named as the file, holding bin/ with both programs,
# share/ with the manual pages and completion files of EXPECTED (the installation's paths),
# and README.md, LICENSE and quaylock.spdx.json, every member owned by root with the modes of
# the installation; that the bill of materials inside and beside it (<name>.spdx.json) are
# one and describe it, and name what quaylock carries (check_sbom.sh). ARCH is the Debian
# architecture of the programs, this machine's by default. Where the programs run is
# check_roots.sh's.
#
#   check_tarball.sh TARBALL EXPECTED [ARCH]
set -euo pipefail

tarball=$1 expected=$2
arch=${3:-$(dpkg --print-architecture)}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
name=$(basename "$tarball" .tar.gz)
[[ $name =~ ^quaylock-[0-9][^-]*-linux-(x86_64|aarch64)$ ]] || fail "file name $(basename "$tarball")"

symbolic() { case $1 in 755) echo "-rwxr-xr-x" ;; 644) echo "-rw-r--r--" ;; *) echo "mode-$1" ;; esac; }
want=$({ grep -E '^[0-9]+ (bin|share/(man|bash-completion|zsh|fish))/' "$expected"
  printf '644 %s\n' README.md LICENSE quaylock.spdx.json; } |
  while read -r mode path; do echo "$(symbolic "$mode") 0/0 $name/$path"; done | LC_ALL=C sort)
listing=$(tar -tvzf "$tarball" --numeric-owner)
got=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | LC_ALL=C sort)
if [[ $got != "$want" ]]; then
  fail "tarball contents differ from $expected (< expected, > packed)"
  diff <(echo "$want") <(echo "$got") | grep '^[<>]' || true
fi
awk -v top="$name/" '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "0/0") { print "FAIL: directory", $6, $1, $2; bad = 1 }
  index($6, top) != 1 && $6 != top { print "FAIL: outside the top folder:", $6; bad = 1 } END { exit bad }' \
  <<<"$listing" || failures=$((failures + 1))

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tar -xzf "$tarball" -C "$dir"
sbom=${tarball%.tar.gz}.spdx.json
cmp -s "$dir/$name/quaylock.spdx.json" "$sbom" || fail "the SBOM inside differs from $sbom"
jq -e --arg n "$name.tar.gz" '.name == $n and .packages[0].packageFileName == $n' "$sbom" >/dev/null ||
  fail "$sbom does not describe $name.tar.gz"
"$(dirname "$0")/check_sbom.sh" "$sbom" "$dir/$name/bin/quaylock" "$arch" || failures=$((failures + 1))

(( failures == 0 )) && echo "tarball $name.tar.gz: $(wc -l <<<"$got") files, modes, owners, SBOM checked"
(( failures == 0 ))
