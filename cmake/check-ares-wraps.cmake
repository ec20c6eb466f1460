# cmake -P check-ares-wraps.cmake -DHEADER=ares.h -DARCHIVE=libcurl.a -DNM=nm
#   -DWRAPPED=a|b|c -DSTAMP=file
# Fails when libcurl calls a c-ares function that takes a channel and is not in WRAPPED: the
# lazy channel (src/client/ares_channel.cpp) stands in for libcurl's, so every call that is
# handed one must go through it, or c-ares would get a channel that was never made.
cmake_minimum_required(VERSION 3.20)
file(READ "${HEADER}" header)
string(REGEX MATCHALL "CARES_EXTERN[^;(]*[ *]ares_[a-z0-9_]+[ \t\r\n]*\\([ \t\r\n]*(const[ \t]+)?ares_channel"
       declarations "${header}")
set(takes_channel "")
foreach(d IN LISTS declarations)
  string(REGEX MATCH "ares_[a-z0-9_]+[ \t\r\n]*\\(" name "${d}")
  string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${name}")
  list(APPEND takes_channel ${name})
endforeach()
if(NOT takes_channel)
  message(FATAL_ERROR "no c-ares function taking a channel found in ${HEADER}")
endif()
execute_process(COMMAND "${NM}" -u "${ARCHIVE}" OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${ARCHIVE} failed")
endif()
string(REPLACE "|" ";" wrapped "${WRAPPED}")
set(missing "")
foreach(fn IN LISTS takes_channel)
  if(undefined MATCHES "U ${fn}\n" AND NOT fn IN_LIST wrapped)
    list(APPEND missing ${fn})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" " " missing "${missing}")
  message(FATAL_ERROR "libcurl calls c-ares with a channel through ${missing}, which the "
                      "lazy channel does not wrap: add them to QL_ARES_WRAPPED and "
                      "src/client/ares_channel.cpp")
endif()
file(WRITE "${STAMP}" "${WRAPPED}\n")
