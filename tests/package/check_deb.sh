#!/usr/bin/env bash
# Checks a built Debian package, quaylock or quaylock-sandbox: its control fields, that it
# holds exactly its files of EXPECTED (paths under /usr, modes, owned by root; the sandbox's
# are those whose path names it), that lintian finds nothing, and that, installed by dpkg into
# a throwaway root, its program runs and its manual page reads; and that its SBOM, inside and
# beside it (<package>.spdx.json), and its Static-Built-Using field name what the build
# linked in (check_sbom.sh). ARCH is the package's architecture, this machine's by default;
# an arm64 package's programs run under qemu-user (scripts/arm64-qemu).
#
#   check_deb.sh DEB EXPECTED [ARCH]
set -euo pipefail

deb=$1 expected=$2
arch=${3:-$(dpkg --print-architecture)}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

launcher=()
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  [[ $arch == arm64 ]] || { echo "check_deb.sh: cannot run $arch programs here" >&2; exit 2; }
  launcher=("$(cd "$(dirname "$0")/../.." && pwd)/scripts/arm64-qemu")
fi
version=$(dpkg-deb --field "$deb" Version)
package=$(dpkg-deb --field "$deb" Package)
case $package in
  quaylock) summary="command-line client for the Brisklane parcel-locker delivery API" ;;
  quaylock-sandbox) summary="local stand-in for the Brisklane parcel-locker delivery API" ;;
  *) echo "check_deb.sh: $deb holds package \"$package\"" >&2; exit 2 ;;
esac
[[ $(basename "$deb") == "${package}_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
for field in "Source: quaylock" "Architecture: $arch" "Section: utils" "Priority: optional" \
  "Maintainer: quaylock developers <quaylock@example.com>" "Description: $summary"; do
  grep -qxF " $field" <<<"$info" || fail "control has no \"$field\""
done

# The sources linked in, for rebuilds on their fixes; those whose licence keeps their source in
# the archive (Built-Using) are among them, as Debian's policy asks.
static_built_using=$(dpkg-deb --field "$deb" Static-Built-Using)
built_using=$(dpkg-deb --field "$deb" Built-Using)
[[ $static_built_using =~ ^[a-z0-9.+-]+\ \(=\ [^\)]+\)(,\ [a-z0-9.+-]+\ \(=\ [^\)]+\))*$ ]] ||
  fail "Static-Built-Using: \"$static_built_using\""
IFS=, read -ra kept <<<"$built_using"
for k in "${kept[@]}"; do
  [[ ", $static_built_using," == *", ${k# },"* ]] || fail "Built-Using's ${k# } is not in Static-Built-Using"
done
sbom=${deb%.deb}.spdx.json
[[ -f $sbom ]] || fail "no SBOM beside the package: $sbom"

# Octal modes of the expected files as tar lists them.
symbolic() { case $1 in 755) echo "-rwxr-xr-x" ;; 644) echo "-rw-r--r--" ;; *) echo "mode-$1" ;; esac; }
ours() { if [[ $package == quaylock-sandbox ]]; then grep quaylock-sandbox; else grep -v quaylock-sandbox; fi; }
want=$(grep -v '^#' "$expected" | ours | while read -r mode path; do echo "$(symbolic "$mode") root/root ./usr/$path"; done |
  LC_ALL=C sort)
contents=$(dpkg-deb --contents "$deb")
got=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$contents" | LC_ALL=C sort)
if [[ $got != "$want" ]]; then
  fail "package contents differ from $expected (< expected, > packaged)"
  diff <(echo "$want") <(echo "$got") | grep '^[<>]' || true
fi
awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print "FAIL: directory", $6, $1, $2; bad = 1 } END { exit bad }' \
  <<<"$contents" || failures=$((failures + 1))

# lintian refuses nothing and warns of nothing; overrides, if any, carry their reason.
if ! lint=$(lintian --fail-on error,warning "$deb" 2>&1); then
  fail "lintian:"
  echo "$lint"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
[[ $arch == "$(dpkg --print-architecture)" ]] || dpkg --root="$root" --add-architecture "$arch"
# The throwaway root has no C library of its own to satisfy Depends; the host's runs a dynamic
# program.
if ! out=$(dpkg --root="$root" --log="$root/dpkg.log" --force-depends --force-not-root -i "$deb" 2>&1); then
  fail "dpkg --root -i: $out"
else
  status=$(dpkg --root="$root" -s "$package" | sed -n 's/^Status: //p')
  [[ $status == "install ok installed" ]] || fail "dpkg status: $status"
  program=$root/usr/bin/$package
  # Depends is what dpkg-shlibdeps found the program to load, and nothing else: none for a
  # program that loads no library.
  depends=$(dpkg-deb --field "$deb" Depends)
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [[ -z $needed ]]; then
    [[ -z $depends ]] || fail "$package loads no library but Depends on \"$depends\""
  else
    [[ $depends =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends lacks libc6: \"$depends\""
  fi
  page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$package.1.gz" 2>&1) || fail "man -l failed: $page"
  doc_sbom=$root/usr/share/doc/$package/$package.spdx.json
  cmp -s "$doc_sbom" "$sbom" || fail "the packaged SBOM differs from $sbom"
  if [[ $package == quaylock ]]; then
    ver=$("${launcher[@]}" "$program" version) || fail "quaylock version failed"
    [[ $ver == "delivery/v$version "* ]] || fail "quaylock version printed: $ver"
    help=$("${launcher[@]}" "$program" --help) || fail "quaylock --help failed"
    grep -q '^Available Commands:' <<<"$help" || fail "quaylock --help printed: $help"
    grep -q 'quaylock - reserve parcel lockers, drop parcels off and pick them up' <<<"$page" || fail "man -l quaylock.1.gz shows: $(head -5 <<<"$page")"
  else
    "${launcher[@]}" "$program" --help >/dev/null || fail "quaylock-sandbox --help failed"
    grep -q '^NAME' <<<"$page" || fail "man -l quaylock-sandbox.1.gz shows: $(head -5 <<<"$page")"
  fi
  grep -q '^EMBEDDED LIBRARIES' <<<"$page" || fail "$package(1) names no embedded libraries"
  jq -e --arg n "$(basename "$deb")" --arg p "$package" '.name == $n and .packages[0].name == $p and
    .packages[0].packageFileName == $n' "$sbom" >/dev/null || fail "$sbom does not describe $(basename "$deb")"
  "$(dirname "$0")/check_sbom.sh" "$doc_sbom" "$program" "$arch" "$static_built_using" || failures=$((failures + 1))
fi

(( failures == 0 )) && echo "package $(basename "$deb"): control, $(wc -l <<<"$got") files, lintian, install and run checked"
(( failures == 0 ))
