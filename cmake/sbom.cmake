# The software bills of materials of what this build makes: SPDX 2.3 JSON documents naming a
# package and every source statically linked into it (cmake/embedded.cmake's lists) with the
# Debian version, licence and a purl of the Debian source.
#   ${PROJECT_BINARY_DIR}/quaylock.spdx.json    the artefact as it is packaged today (the .deb
#                                               of its Debian architecture with both programs,
#                                               or the Windows zip): QL_SBOM_FILE
#   ${PROJECT_BINARY_DIR}/sbom/<program>.spdx.json  each program alone, as the package of its
#                                               own (<program>_<version>_<arch>.deb) would
#                                               carry it: QL_SBOM_FILE_<program>
# Reproducible: their time is the build's (QL_BUILD_TIME, fixed by SOURCE_DATE_EPOCH), their
# namespace a digest of the rest.

string(REGEX REPLACE "^v" "" _ql_sbom_version "${QL_VERSION}")
if(WIN32)
  set(QL_ARTEFACT "quaylock-${_ql_sbom_version}-windows-x86_64.zip")
else()
  if(CMAKE_CROSSCOMPILING)
    set(QL_DEB_ARCH ${QL_TARGET_ARCH})
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(QL_ARTEFACT "quaylock_${_ql_sbom_version}_${QL_DEB_ARCH}.deb")
endif()
set(QL_SBOM_FILE ${PROJECT_BINARY_DIR}/quaylock.spdx.json)

# A purl's version: the characters of a Debian version outside the unreserved set, percent-encoded.
function(_ql_purl_escape out text)
  foreach(pair "%;%25" "+;%2B" ":;%3A")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(REPLACE "${from}" "${to}" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _ql_sbom(<file> <package> <artefact> <list of embedded lines>)
function(_ql_sbom file package artefact lines)
set(_ql_pkgs "")
set(_ql_rels "")
foreach(_ql_line ${${lines}})
  ql_embedded_fields("${_ql_line}")
  _ql_purl_escape(_ql_pver "${_ql_ver}")
  string(MAKE_C_IDENTIFIER "${_ql_src}" _ql_id)
  string(REPLACE "_" "-" _ql_id "${_ql_id}")
  string(APPEND _ql_pkgs [[,
    {
      "SPDXID": "SPDXRef-Package-]] "${_ql_id}" [[",
      "name": "]] "${_ql_src}" [[",
      "versionInfo": "]] "${_ql_ver}" [[",
      "supplier": "Organization: Debian",
      "downloadLocation": "NOASSERTION",
      "filesAnalyzed": false,
      "licenseConcluded": "]] "${_ql_lic}" [[",
      "licenseDeclared": "]] "${_ql_lic}" [[",
      "copyrightText": "NOASSERTION",
      "sourceInfo": "Debian source package ]] "${_ql_src} ${_ql_ver}" [[",
      "comment": "]] "${_ql_what}; upstream version ${_ql_up}" [[",
      "externalRefs": [
        {
          "referenceCategory": "PACKAGE-MANAGER",
          "referenceType": "purl",
          "referenceLocator": "pkg:deb/debian/]] "${_ql_src}@${_ql_pver}?arch=source" [["
        }
      ]
    }]])
  string(APPEND _ql_rels [[,
    {
      "spdxElementId": "SPDXRef-Package-]] "${package}" [[",
      "relationshipType": "STATIC_LINK",
      "relatedSpdxElement": "SPDXRef-Package-]] "${_ql_id}" [["
    }]])
endforeach()

# The build's own time (cmake/stamps.cmake), the one the program and its pages carry.
string(REPLACE "_" "T" _ql_sbom_created "${QL_BUILD_TIME}Z")
string(CONCAT _ql_body [[
  "creationInfo": {
    "created": "]] "${_ql_sbom_created}" [[",
    "creators": ["Tool: quaylock cmake/sbom.cmake"]
  },
  "packages": [
    {
      "SPDXID": "SPDXRef-Package-]] "${package}" [[",
      "name": "]] "${package}" [[",
      "versionInfo": "]] "${_ql_sbom_version}" [[",
      "packageFileName": "]] "${artefact}" [[",
      "supplier": "Organization: quaylock developers",
      "downloadLocation": "NOASSERTION",
      "filesAnalyzed": false,
      "licenseConcluded": "MIT",
      "licenseDeclared": "MIT",
      "copyrightText": "NOASSERTION"
    }]] "${_ql_pkgs}" [[

  ],
  "relationships": [
    {
      "spdxElementId": "SPDXRef-DOCUMENT",
      "relationshipType": "DESCRIBES",
      "relatedSpdxElement": "SPDXRef-Package-]] "${package}" [["
    }]] "${_ql_rels}" [[

  ]
}
]])
string(SHA256 _ql_sbom_digest "${artefact}${_ql_body}")
file(CONFIGURE OUTPUT ${file} @ONLY CONTENT [[
{
  "spdxVersion": "SPDX-2.3",
  "dataLicense": "CC0-1.0",
  "SPDXID": "SPDXRef-DOCUMENT",
  "name": "@artefact@",
  "documentNamespace": "https://quaylock.example.com/spdx/@artefact@-@_ql_sbom_digest@",
@_ql_body@]])
endfunction()

_ql_sbom(${QL_SBOM_FILE} quaylock ${QL_ARTEFACT} QL_EMBEDDED)
foreach(_ql_prog ${QL_PROGRAMS})
  set(QL_SBOM_FILE_${_ql_prog} ${PROJECT_BINARY_DIR}/sbom/${_ql_prog}.spdx.json)
  if(WIN32)
    set(_ql_prog_artefact ${QL_ARTEFACT})
  else()
    set(_ql_prog_artefact "${_ql_prog}_${_ql_sbom_version}_${QL_DEB_ARCH}.deb")
  endif()
  _ql_sbom(${QL_SBOM_FILE_${_ql_prog}} ${_ql_prog} ${_ql_prog_artefact} QL_EMBEDDED_${_ql_prog})
endforeach()
