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
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_reset) easyReset;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_perform) easyPerform;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) urlCleanup;
  decltype(&curl_url_set) urlSet;
  decltype(&curl_url_get) urlGet;
  decltype(&curl_free) free;
};

// libcurl ("libcurl.so.4"), loaded and globally initialised once per
// process, whichever thread comes first; nullptr when it cannot be loaded,
// lacks one of the functions or fails to initialise.
const CurlLibrary* curlLibrary();

}  // namespace halvane
