// The bit mask is what older libcurl releases take.
#define CURL_DISABLE_DEPRECATION 1

#include "platform/http/curl_protocols.h"

#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvane {
namespace {

// One curl_easy_setopt call as a fake libcurl saw it.
struct Setting {
  CURLoption option;
  std::string names;
  long mask = 0;
};

// The fake is a plain function pointer with no room for captured state, so its record and its
// scripted answer live in globals.
std::vector<Setting> settings;
CURLcode answerToNames = CURLE_OK;

CURLcode fakeSetopt(CURL* /*handle*/, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  Setting setting{.option = option};
  // va_arg must name the type the caller passed: a string for the names, a long for the mask.
  // Reading the wrong one is undefined behaviour.
  if (option == CURLOPT_PROTOCOLS_STR) {
    setting.names = va_arg(arguments, const char*);
  } else {
    setting.mask = va_arg(arguments, long);
  }
  va_end(arguments);
  settings.push_back(setting);
  // Only the names option gets the scripted answer; the mask is accepted.
  return option == CURLOPT_PROTOCOLS_STR ? answerToNames : CURLE_OK;
}

struct Case {
  const char* what;
  CURLcode answerToNames;
  CURLcode expected;
  bool fallsBackToMask;
};

TEST(AllowHttpOnly, UsesTheNamesAndTheMaskOnlyWhereLibcurlLacksThem) {
  const Case cases[] = {
      {"libcurl 7.85 or later", CURLE_OK, CURLE_OK, false},
      {"libcurl before 7.85", CURLE_UNKNOWN_OPTION, CURLE_OK, true},
      // Any other refusal is an error of its own, not an old libcurl.
      {"names refused", CURLE_BAD_FUNCTION_ARGUMENT, CURLE_BAD_FUNCTION_ARGUMENT, false},
  };
  // Value-initialised, so the other function pointers are null and only setopt may be called.
  CurlLibrary curl{};
  curl.easySetopt = fakeSetopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record outlives each case, so it is emptied before the calls are counted.
    settings.clear();
    answerToNames = c.answerToNames;
    EXPECT_EQ(allowHttpOnly(curl, nullptr), c.expected);
    // ASSERT stops here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(settings.size(), c.fallsBackToMask ? 2u : 1u);
    EXPECT_EQ(settings[0].option, CURLOPT_PROTOCOLS_STR);
    EXPECT_EQ(settings[0].names, "http,https");
    if (c.fallsBackToMask) {
      EXPECT_EQ(settings[1].option, CURLOPT_PROTOCOLS);
      EXPECT_EQ(settings[1].mask, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    }
  }
}

}  // namespace
}  // namespace halvane
