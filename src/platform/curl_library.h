#pragma once

// libcurl, loaded when the first HTTP request is made rather than when the
// program starts. libcurl brings some thirty libraries (TLS, Kerberos, LDAP,
// IDN, compression); loading and relocating them costs several milliseconds
// and over 500 page faults, which the local commands, which never talk HTTP,
// need not pay.

#include <curl/curl.h>

namespace halvane {

// The libcurl functions the HTTP layer calls.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// libcurl ("libcurl.so.4"), loaded and globally initialised once per
// process, whichever thread comes first; nullptr when it cannot be loaded,
// lacks one of the functions or fails to initialise.
const CurlLibrary* curlLibrary();

}  // namespace halvane
