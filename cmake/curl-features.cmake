# What quaylock's libcurl is built with on every system (cmake/curl.cmake, cmake/windows-curl.cmake):
# only HTTP and HTTPS, HTTP/2, HTTP(S) proxies and IPv6. No compression (the transport decodes
# gzip itself, with zlib) and no trust roots compiled in (the transport chooses them per
# request). The resolver is each build's own choice: c-ares on Linux (cmake/curl.cmake), the
# threaded one on Windows (cmake/windows-curl.cmake).
set(QL_CURL_FEATURES
    -DBUILD_CURL_EXE=OFF
    -DBUILD_TESTING=OFF
    -DENABLE_MANUAL=OFF
    -DPICKY_COMPILER=OFF
    -DCURL_ENABLE_EXPORT_TARGET=OFF
    -DHTTP_ONLY=ON
    -DENABLE_IPV6=ON
    -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_ZLIB=OFF
    -DCURL_BROTLI=OFF
    -DCURL_ZSTD=OFF
    -DUSE_LIBIDN2=OFF
    -DCURL_USE_LIBPSL=OFF
    -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_LIBSSH=OFF
    -DCURL_USE_GSSAPI=OFF
    -DCURL_DISABLE_LDAP=ON
    -DCURL_DISABLE_LDAPS=ON
    -DCURL_DISABLE_NTLM=ON
    -DCURL_DISABLE_CRYPTO_AUTH=ON
    -DCURL_DISABLE_COOKIES=ON
    -DCURL_DISABLE_ALTSVC=ON
    -DCURL_DISABLE_HSTS=ON
    -DCURL_DISABLE_NETRC=ON
    -DCURL_DISABLE_DOH=ON
    -DCURL_DISABLE_MIME=ON
    -DCURL_DISABLE_PARSEDATE=ON
    -DCURL_DISABLE_PROGRESS_METER=ON
    -DCURL_DISABLE_GETOPTIONS=ON
    -DCURL_DISABLE_SHUFFLE_DNS=ON
    -DCURL_CA_BUNDLE=none
    -DCURL_CA_PATH=none
)
