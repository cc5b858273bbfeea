// libcurl, loaded when the program first uses it rather than when it starts: with
// the TLS, Kerberos and LDAP libraries it pulls in, loading it takes longer than
// building the whole main window. Each libcurl function the client calls is defined
// here and passes its call on to the library's own, found once on the first call.
// Linux only; elsewhere the program links libcurl as usual.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "common/shared_library.h"

namespace {

vox::SharedLibrary& libcurl() {
    static vox::SharedLibrary library("libcurl.so.4", "libcurl");
    return library;
}

}  // namespace

#define VOX_CURL_FORWARD(ret, name, params, args) VOX_FORWARD(libcurl(), ret, name, params, args)

VOX_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
VOX_CURL_FORWARD(CURL*, curl_easy_init, (void), ())
VOX_CURL_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
VOX_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl))
VOX_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
VOX_CURL_FORWARD(void, curl_free, (void* p), (p))
VOX_CURL_FORWARD(time_t, curl_getdate, (const char* p, const time_t* unused), (p, unused))
VOX_CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * easy), (easy))
VOX_CURL_FORWARD(void, curl_mime_free, (curl_mime * mime), (mime))
VOX_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime))
VOX_CURL_FORWARD(CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t size), (part, data, size))
VOX_CURL_FORWARD(CURLcode, curl_mime_filename, (curl_mimepart * part, const char* filename), (part, filename))
VOX_CURL_FORWARD(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name), (part, name))
VOX_CURL_FORWARD(CURLcode, curl_mime_type, (curl_mimepart * part, const char* type), (part, type))
VOX_CURL_FORWARD(CURLM*, curl_multi_init, (void), ())
VOX_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
VOX_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
VOX_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
VOX_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
VOX_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
VOX_CURL_FORWARD(CURLMcode, curl_multi_poll,
                 (CURLM * multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* ret),
                 (multi, extra_fds, extra_nfds, timeout_ms, ret))
VOX_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
VOX_CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data), (list, data))
VOX_CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist * list), (list))
VOX_CURL_FORWARD(CURLU*, curl_url, (void), ())
VOX_CURL_FORWARD(void, curl_url_cleanup, (CURLU * url), (url))
VOX_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * url, CURLUPart what, char** part, unsigned int flags),
                 (url, what, part, flags))
VOX_CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * url, CURLUPart what, const char* part, unsigned int flags),
                 (url, what, part, flags))
VOX_CURL_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code))

// CURLoption and CURLINFO are enums of int size, passed in the place of an int on
// every ABI this builds for, which is all va_start needs of them (clang warns of the
// promotion).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// An option's value is a long, a pointer (to data or to a function) or a curl_off_t:
// its number says which, as libcurl's own reading of it does.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static auto* const f = libcurl().function<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    va_list value;
    va_start(value, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = f(curl, option, va_arg(value, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        rc = f(curl, option, va_arg(value, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        rc = f(curl, option, va_arg(value, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        rc = f(curl, option, va_arg(value, curl_off_t));
    else
        rc = f(curl, option, va_arg(value, void*));
    va_end(value);
    return rc;
}

// Every piece of information is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static auto* const f = libcurl().function<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    va_list out;
    va_start(out, info);
    void* to = va_arg(out, void*);
    va_end(out);
    return f(curl, info, to);
}
