/*
 * Loads libcurl at run time and fills a table of its function pointers. The first call does the
 * work, and later calls return the same table or the same nullptr.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

namespace halvane {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// `Function` is deduced from the destination, so each pointer takes the type curl.h declares for
// it.
template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Never unloaded: OpenSSL, which it loads, cannot be unloaded either.
const CurlLibrary* load() {
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps
  // libcurl's symbols out of the lookup for libraries loaded afterwards.
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlLibrary curl;
  decltype(&curl_global_init) globalInit = nullptr;
  const bool complete = resolve(library, "curl_global_init", globalInit) &&
                        resolve(library, "curl_easy_init", curl.easy_init) &&
                        resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                        resolve(library, "curl_easy_reset", curl.easy_reset) &&
                        resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                        resolve(library, "curl_easy_perform", curl.easy_perform) &&
                        resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                        resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
                        resolve(library, "curl_slist_append", curl.slist_append) &&
                        resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
                        resolve(library, "curl_url", curl.url) &&
                        resolve(library, "curl_url_cleanup", curl.url_cleanup) &&
                        resolve(library, "curl_url_set", curl.url_set) &&
                        resolve(library, "curl_url_get", curl.url_get) &&
                        resolve(library, "curl_free", curl.free);
  // The order matters: `globalInit` may be null unless `complete` is true.
  if (!complete || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &curl;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  // Initialisation of a function-local static runs once, with other threads waiting. A failure is
  // kept too, so there is no retry.
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace halvane
