/*
 * Opens libcurl on first use and gathers the entry points that callers reach through one shared
 * table. Callers get either a complete, initialised table or nullptr, never a partly filled one.
 */
#include "platform/http/curl_library.h"

#include <dlfcn.h>

namespace halvane {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  // dlsym returns an untyped pointer; the cast gives it the type of the field being filled.
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Never unloaded: OpenSSL, which it loads, cannot be unloaded either.
const CurlLibrary* load() {
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  // Static storage keeps the table valid after this function returns its address.
  static CurlLibrary curl;
  // Needed only once, during loading, so it stays out of the table.
  decltype(&curl_global_init) globalInit = nullptr;
  // The chain stops at the first missing symbol and leaves the remaining fields null, which is why
  // the table is then withheld.
  const bool complete = resolve(library, "curl_global_init", globalInit) &&
                        resolve(library, "curl_easy_init", curl.easyInit) &&
                        resolve(library, "curl_easy_cleanup", curl.easyCleanup) &&
                        resolve(library, "curl_easy_reset", curl.easyReset) &&
                        resolve(library, "curl_easy_setopt", curl.easySetopt) &&
                        resolve(library, "curl_easy_perform", curl.easyPerform) &&
                        resolve(library, "curl_easy_getinfo", curl.easyGetinfo) &&
                        resolve(library, "curl_easy_strerror", curl.easyStrerror) &&
                        resolve(library, "curl_slist_append", curl.slistAppend) &&
                        resolve(library, "curl_slist_free_all", curl.slistFreeAll) &&
                        resolve(library, "curl_url", curl.url) &&
                        resolve(library, "curl_url_cleanup", curl.urlCleanup) &&
                        resolve(library, "curl_url_set", curl.urlSet) &&
                        resolve(library, "curl_url_get", curl.urlGet) &&
                        resolve(library, "curl_free", curl.free);
  if (!complete || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &curl;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  // Threads arriving during the first load wait for its result, and a nullptr is remembered for
  // the rest of the process.
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace halvane
