#!/usr/bin/env bash
# Checks every Linux artefact that scripts/package printed, each by its own check against the
# installation's list (tests/install/expected_files.txt): the .debs (check_deb.sh), the RPMs
# (check_rpm.sh) and the tarball (check_tarball.sh); the bills of materials among them are
# checked there, with the artefact they describe. ARCH is the programs' Debian architecture.
#
#   check_artefacts.sh ARCH PATH...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
expected=$here/../install/expected_files.txt

arch=$1
shift
status=0
for artefact in "$@"; do
  case $artefact in
    *.deb) "$here/check_deb.sh" "$artefact" "$expected" "$arch" || status=1 ;;
    *.rpm) "$here/check_rpm.sh" "$artefact" "$expected" "$arch" || status=1 ;;
    *.tar.gz) "$here/check_tarball.sh" "$artefact" "$expected" "$arch" || status=1 ;;
    *.spdx.json) ;;
    *) echo "check_artefacts.sh: no check for $artefact" >&2; status=1 ;;
  esac
done
exit $status
