#include "platform/http/http_url.h"

#include <string>

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(RedactedUrl, HidesEveryPasswordAndNothingElse) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"http://admin:s3cret@host:8080", "http://admin:***@host:8080"},
      {"http://admin:s3cret@host:8080/api?q=1#f", "http://admin:***@host:8080/api?q=1#f"},
      // An "@" in the password: the user information ends at the last one.
      {"http://admin:p@ss@host", "http://admin:***@host"},
      {"https://admin:s3cret@[::1]:8443/x", "https://admin:***@[::1]:8443/x"},
      // A "/", "?" or "#" in the password leaves a URL that does not parse
      // (its port would be "s3cr"): hidden up to the last "@".
      {"http://admin:s3cr/t@host:8080", "http://admin:***@host:8080"},
      {"http://admin:s3cr?t@host:8080/api/v1/agents/register",
       "http://admin:***@host:8080/api/v1/agents/register"},
      {"http://admin:s3cr#t@host:8080", "http://admin:***@host:8080"},
      {"http://admin:a/b?c#d@host", "http://admin:***@host"},
      {"http://admin:p@s:s/t@host:8080", "http://admin:***@host:8080"},
      {"http://admin:[s3cr]/t@host", "http://admin:***@host"},
      // Without a scheme the whole text is the authority.
      {"admin:s3cr/t@host:8080", "admin:***@host:8080"},
      // No password: nothing to hide, and an "@" in a path is no user information.
      {"http://host:8080", "http://host:8080"},
      {"http://user@host:8080", "http://user@host:8080"},
      {"http://host:8080/images/app@sha256:1/json", "http://host:8080/images/app@sha256:1/json"},
      {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
      {"http://localhost/a:b@c", "http://localhost/a:b@c"},
      {"", ""},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redactedUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace halvane
