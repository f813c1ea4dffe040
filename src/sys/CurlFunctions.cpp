// The loader of the table: the names stay the library's own here.
#define TVX_CURL_LOADER
#include "sys/CurlFunctions.h"

namespace tvx {

CurlFunctions curlFunctions;

bool OpenCurl() {
    // Debian names the OpenSSL build libcurl.so.4 and the GnuTLS build libcurl-gnutls.so.4.
    static const char* const names[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};
    static SharedLibrary library("network loads", names, 2);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_CURL(name) lib.Bind(#name, &curlFunctions.name);
        TVX_CURL_FUNCTIONS(TVX_BIND_CURL)
#undef TVX_BIND_CURL
    });
}

}  // namespace tvx
