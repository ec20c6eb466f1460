#!/usr/bin/env bash
# Checks a built RPM, quaylock or quaylock-sandbox: its header, that it holds exactly the files
# of its Debian twin (EXPECTED under /usr, its share of it as check_deb.sh takes it, without
# lintian's overrides), owned by root with their modes, that rpmlint finds nothing beyond the
# reasoned filters of packaging/rpmlint.toml, and that installed by rpm into an empty root
# (rpm --root) its program runs there; and that its SBOM, inside and beside it, describes it
# and names what its program carries (check_sbom.sh).
# ARCH is the package's Debian architecture, this machine's by default; an arm64 package's
# programs run under qemu-user (Debian's qemu-aarch64-static, copied into the root).
#
#   check_rpm.sh RPM EXPECTED [ARCH]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

rpm=$1 expected=$2
arch=${3:-$(dpkg --print-architecture)}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
case $arch in
  amd64) rpm_arch=x86_64 ;;
  arm64) rpm_arch=aarch64 ;;
  *) echo "check_rpm.sh: no RPM architecture for $arch" >&2; exit 2 ;;
esac

query() { rpm -qp --qf "$1" "$rpm" 2>/dev/null; }
package=$(query '%{NAME}') version=$(query '%{VERSION}')
[[ $package == quaylock || $package == quaylock-sandbox ]] || { echo "check_rpm.sh: $rpm holds \"$package\"" >&2; exit 2; }
name=$package-$version-1.$rpm_arch
[[ $(basename "$rpm") == "$name.rpm" ]] || fail "file name $(basename "$rpm"), not $name.rpm"
header=$(query '%{ARCH} %{LICENSE} %{RELEASE} %{BUILDHOST}')
[[ $header == "$rpm_arch MIT 1 quaylock" ]] || fail "architecture, licence, release, build host: $header"

ours() { if [[ $package == quaylock-sandbox ]]; then grep quaylock-sandbox; else grep -v quaylock-sandbox; fi; }
want=$(grep -v '^#' "$expected" | grep -v ' share/lintian/' | ours |
  while read -r mode path; do echo "$mode root root /usr/$path"; done | LC_ALL=C sort)
# Files only: %{FILEMODES:octal} of a regular file starts with 100.
got=$(rpm -qp --qf '[%{FILEMODES:octal} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]' "$rpm" 2>/dev/null |
  sed -n 's/^100//p' | LC_ALL=C sort)
if [[ $got != "$want" ]]; then
  fail "package contents differ from $expected (< expected, > packaged)"
  diff <(echo "$want") <(echo "$got") | grep '^[<>]' || true
fi

if ! lint=$(rpmlint -c "$top/packaging/rpmlint.toml" "$rpm" 2>&1) ||
  ! grep -q ' 0 errors, 0 warnings' <<<"$lint"; then
  fail "rpmlint:"
  echo "$lint"
fi

sbom=${rpm%.rpm}.spdx.json
jq -e --arg n "$name.rpm" --arg p "$package" '.name == $n and .packages[0].name == $p and
  .packages[0].packageFileName == $n' "$sbom" >/dev/null || fail "$sbom does not describe $name.rpm"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
program=/usr/bin/$package
needed=$(rpm -qp --requires "$rpm" 2>/dev/null | grep -v '^rpmlib(' || true)
if ! out=$(rpm --root "$root" --initdb 2>&1 && rpm --root "$root" -i --ignorearch ${needed:+--nodeps} "$rpm" 2>&1); then
  fail "rpm --root -i: $out"
else
  [[ $(rpm --root "$root" -q "$package" 2>&1) == "$name" ]] || fail "rpm -q $package in the root: $(rpm --root "$root" -q "$package" 2>&1)"
  cmp -s "$root/usr/share/doc/$package/$package.spdx.json" "$sbom" || fail "the packaged SBOM differs from $sbom"
  "$(dirname "$0")/check_sbom.sh" "$sbom" "$root/usr/bin/$package" "$arch" || failures=$((failures + 1))
  # In the root, when its program loads no library: nothing there but what rpm installed.
  run=(chroot "$root")
  if [[ -n $needed ]]; then
    echo "check_rpm.sh: $package needs $(wc -l <<<"$needed") libraries; its program runs from the root on this machine's" >&2
    run=(env) program=$root$program
  fi
  if [[ $arch != "$(dpkg --print-architecture)" ]]; then
    if [[ -n $needed ]]; then run+=(qemu-aarch64); else cp /usr/bin/qemu-aarch64-static "$root/" && run+=(/qemu-aarch64-static); fi
  fi
  if [[ $package == quaylock ]]; then
    ver=$("${run[@]}" "$program" version 2>&1) || fail "quaylock version failed: $ver"
    [[ $ver == "delivery/v$version "* ]] || fail "quaylock version printed: $ver"
  else
    help=$("${run[@]}" "$program" --help 2>&1) || fail "quaylock-sandbox --help failed: $help"
    grep -q -- '--data' <<<"$help" || fail "quaylock-sandbox --help printed: $help"
  fi
fi

(( failures == 0 )) && echo "package $(basename "$rpm"): header, $(wc -l <<<"$got") files, rpmlint, SBOM, install and run checked"
(( failures == 0 ))
