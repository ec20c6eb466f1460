#!/usr/bin/env bash
# Checks a program's SPDX bill of materials against what its build really used: the Debian
# source versions of the -dev packages of ARCH that were linked in (dpkg-query), the sources
# built here (their VERSION stamps: curl, nghttp2 on Windows, cpp-httplib for the static
# sandbox, OpenSSL for the static programs), and the versions compiled into PROGRAM itself
# (the strings that libcurl, OpenSSL, nghttp2, zlib, c-ares and SQLite carry). PROGRAM is quaylock or quaylock-sandbox (the SBOM's
# package is named after it); a static one (no interpreter) also embeds glibc. With a Debian
# package's Static-Built-Using value as FIELD, also that it names exactly the SBOM's
# components. ARCH is a Debian architecture, or "windows" for the zip (Schannel instead of
# OpenSSL, MinGW's zlib, nghttp2 built here).
#
#   check_sbom.sh SBOM PROGRAM ARCH [FIELD]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

sbom=$1 program=$2 arch=$3 field=${4-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source_of() { dpkg-query -W -f '${source:Package} ${source:Version}' "$1"; }
upstream() { sed -E 's/^[0-9]+://; s/-[^-]*$//; s/[.+~](dfsg|ds).*$//' <<<"$1"; }

jq -e '.spdxVersion == "SPDX-2.3" and .dataLicense == "CC0-1.0" and (.documentNamespace | test("^https://"))' \
  "$sbom" >/dev/null || fail "$sbom is no SPDX 2.3 document"

# What was linked in: "<Debian source> <version> <SPDX licence> [-]", the last for a source
# whose version the program carries as no string of its own.
name=$(basename "$program" .exe)
# The static programs' OpenSSL is built here from Debian's source (cmake/openssl.cmake).
openssl=""
if [[ $arch != windows ]]; then
  openssl="$(source_of "libssl-dev:$arch")"
  readelf -lW "$program" | grep -q INTERP || openssl="openssl $(head -n 1 "$top/third_party/openssl/VERSION")"
fi
if [[ $name == quaylock-sandbox ]]; then
  truth=("cpp-httplib $(head -n 1 "$top/third_party/cpp-httplib/VERSION") MIT -"
    "$openssl Apache-2.0 -" "$(source_of "zlib1g-dev:$arch") Zlib"
    "$(source_of "libbrotli-dev:$arch") MIT -" "$(source_of "libsqlite3-dev:$arch") blessing"
    "$(source_of "libc-ares-dev:$arch") MIT -")  # the sandbox never asks c-ares its version
else
  truth=("curl $(head -n 1 "$top/third_party/curl/VERSION") curl")
  if [[ $arch == windows ]]; then
    truth+=("nghttp2 $(head -n 1 "$top/third_party/nghttp2/VERSION") MIT" "$(source_of libz-mingw-w64-dev) Zlib")
    jq -e '[.packages[].name] | index("openssl") == null' "$sbom" >/dev/null || fail "the Windows SBOM names OpenSSL"
  else
    truth+=("$openssl Apache-2.0" "$(source_of "libnghttp2-dev:$arch") MIT"
      "$(source_of "zlib1g-dev:$arch") Zlib" "$(source_of "libc-ares-dev:$arch") MIT")
  fi
fi
if [[ $arch != windows ]] && ! readelf -lW "$program" | grep -q INTERP; then
  # A static program's C library: the cross compiler's own for another architecture.
  libc=libc6-dev:$arch
  [[ $arch == "$(dpkg --print-architecture)" ]] || libc=libc6-dev-$arch-cross
  truth+=("$(source_of "$libc") LGPL-2.1-or-later -")
fi
strings=$(strings -a "$program")
for t in "${truth[@]}"; do
  read -r src version license nostring <<<"$t"
  purl="pkg:deb/debian/$src@$(jq -rn --arg v "$version" '$v | @uri')?arch=source"
  got=$(jq -r --arg n "$src" '.packages[] | select(.name == $n) |
    [.versionInfo, .licenseDeclared, .licenseConcluded, .externalRefs[0].referenceLocator, .SPDXID] | join(" ")' "$sbom")
  [[ $got == "$version $license $license $purl SPDXRef-Package-"* ]] || fail "$src: the SBOM says \"$got\", the build used $version ($license, $purl)"
  jq -e --arg id "${got##* }" --arg p "SPDXRef-Package-$name" '.relationships | any(.spdxElementId == $p and
    .relationshipType == "STATIC_LINK" and .relatedSpdxElement == $id)' "$sbom" >/dev/null ||
    fail "$src: no STATIC_LINK from $name"
  [[ $nostring != - ]] || continue
  up=$(upstream "$version")
  case $src in
    openssl) pattern="^OpenSSL ${up//./\\.} " ;;   # OPENSSL_VERSION_TEXT
    *) pattern="^${up//./\\.}\$" ;;                 # LIBCURL_VERSION, NGHTTP2_VERSION, ZLIB_VERSION
  esac
  grep -qE "$pattern" <<<"$strings" || fail "$src: $(basename "$program") does not carry version $up"
done

if [[ -n $field ]]; then
  want=$(jq -r --arg p "$name" '[.packages[] | select(.name != $p) | "\(.name) (= \(.versionInfo))"] | join(", ")' "$sbom")
  [[ $field == "$want" ]] || fail "Static-Built-Using is \"$field\", the SBOM lists \"$want\""
fi

(( failures == 0 )) && echo "SBOM $(basename "$sbom"): ${#truth[@]} components match the build and the program"
(( failures == 0 ))
