// libcurl and its TLS stack, opened at the first network request: most movies load nothing over the
// network, and curl's dependencies (TLS, HTTP/2, Kerberos, LDAP, SSH) are a good part of what the loader
// would otherwise map at every start. The files of this layer that call curl include this header; see
// sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <curl/curl.h>

#include "sys/SharedLibrary.h"

#define TVX_CURL_FUNCTIONS(X) \
    X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_pause) X(curl_easy_setopt) X(curl_free) \
    X(curl_global_init) X(curl_multi_add_handle) X(curl_multi_cleanup) X(curl_multi_info_read) X(curl_multi_init) \
    X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_remove_handle) X(curl_multi_wakeup) X(curl_slist_append) \
    X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup) X(curl_url_get) X(curl_url_set)

namespace tvx {

struct CurlFunctions {
    TVX_CURL_FUNCTIONS(TVX_LIBRARY_FIELD)
};
extern CurlFunctions curlFunctions;

// True once libcurl is open and bound (any thread); false, the reason written once to standard error,
// when it is missing: requests then fail as a refused connection does.
bool OpenCurl();

}  // namespace tvx

#ifndef TVX_CURL_LOADER
#define curl_easy_cleanup (::tvx::curlFunctions.curl_easy_cleanup)
#undef curl_easy_getinfo
#define curl_easy_getinfo (::tvx::curlFunctions.curl_easy_getinfo)
#define curl_easy_init (::tvx::curlFunctions.curl_easy_init)
#define curl_easy_pause (::tvx::curlFunctions.curl_easy_pause)
#undef curl_easy_setopt
#define curl_easy_setopt (::tvx::curlFunctions.curl_easy_setopt)
#define curl_free (::tvx::curlFunctions.curl_free)
#define curl_global_init (::tvx::curlFunctions.curl_global_init)
#define curl_multi_add_handle (::tvx::curlFunctions.curl_multi_add_handle)
#define curl_multi_cleanup (::tvx::curlFunctions.curl_multi_cleanup)
#define curl_multi_info_read (::tvx::curlFunctions.curl_multi_info_read)
#define curl_multi_init (::tvx::curlFunctions.curl_multi_init)
#define curl_multi_perform (::tvx::curlFunctions.curl_multi_perform)
#define curl_multi_poll (::tvx::curlFunctions.curl_multi_poll)
#define curl_multi_remove_handle (::tvx::curlFunctions.curl_multi_remove_handle)
#define curl_multi_wakeup (::tvx::curlFunctions.curl_multi_wakeup)
#define curl_slist_append (::tvx::curlFunctions.curl_slist_append)
#define curl_slist_free_all (::tvx::curlFunctions.curl_slist_free_all)
#define curl_url (::tvx::curlFunctions.curl_url)
#define curl_url_cleanup (::tvx::curlFunctions.curl_url_cleanup)
#define curl_url_get (::tvx::curlFunctions.curl_url_get)
#define curl_url_set (::tvx::curlFunctions.curl_url_set)
#endif
