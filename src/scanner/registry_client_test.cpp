/*
 * Runs RegistryClient against a local stub server that speaks HTTPS and records what it is asked.
 * A typical test sets up replies by method and path, does a lookup, and compares the digest or
 * error text as well as the requests made, so that an extra, missing or reordered request fails
 * too. Clients keep their cache between the lookups of a test: cases that expect a new request
 * step the clock, follow a failure or use a call that bypasses the cache. One fixture treats the
 * stub as an ordinary registry, the other as Docker Hub with its token service.
 */
#include "scanner/registry_client.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/build_target.h"
#include "support/remote_digest.h"
#include "support/scoped_env.h"
#include "support/stub_registry.h"

namespace halvane::scanner {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordedRequest;
using testing::Reply;
using ::testing::StartsWith;
using testing::StubRegistry;

// This and kOtherDigest are well-formed, "sha256:" and 64 hex digits, so they pass the client's
// digest check; they differ so that a result shows which source it came from.
constexpr std::string_view kDigest =
    "sha256:d99fa9e1dbf34e9d2953d90d8d1befa216be635e411869166dcffd46ad0f7d9e";
constexpr std::string_view kOtherDigest =
    "sha256:c342b8cf02ca5ff920d003d827b355fa2a5a9009b9aaf33fd6adf5e67fa4fd22";
// Spelt out here instead of taken from manifestAcceptHeader(), so that a change to the types or
// their order fails the tests.
constexpr std::string_view kAccept =
    "application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.oci.image.manifest.v1+json";
constexpr std::string_view kManifestType = "application/vnd.docker.distribution.manifest.v2+json";

// A clock that stands still until a test moves it, so expiry can be tested to the second without
// waiting.
struct TestClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SteadyClock function() {
    // The function holds a pointer to this object and reads the current `now` at each call. The
    // clock must therefore outlive the client and stay where it is.
    return [this] { return now; };
  }
};

// The target includes the query, so token requests can be compared with their service and scope.
std::vector<std::string> requestLines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests)
    lines.push_back(r.method + " " + r.target);
  return lines;
}

// A registry that is not Docker Hub: no token is fetched.
class RegistryClientTest : public ::testing::Test {
 protected:
  std::string name(std::string_view repository) const {
    return registry_.host() + "/" + std::string(repository);
  }

  StubRegistry registry_;
  TestClock clock_;
  // Declared last, so that it is built after the server and clock it uses and destroyed before
  // them.
  RegistryClient client_{registry_.endpoints(), clock_.function()};
};

TEST_F(RegistryClientTest, HeadRequestGivesTheDigest) {
  registry_.serveManifest("team/app", "1.4", kDigest, kManifestType);
  EXPECT_EQ(testing::remoteDigest(client_, name("team/app"), "1.4").value(), kDigest);
  auto requests = registry_.server().requests();
  EXPECT_THAT(requestLines(requests), ElementsAre("HEAD /v2/team/app/manifests/1.4"));
  EXPECT_EQ(requests[0].header("Accept"), kAccept);
  // This registry is not the configured Docker Hub, so the token is empty and no header is sent.
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
}

TEST_F(RegistryClientTest, GetFollowsWhenTheHeadCarriesNoDigest) {
  struct Case {
    std::string label;
    Reply get;
    std::string expected;  // the digest, or the error
  };
  // The body names kOtherDigest and the header, where there is one, kDigest: the first case shows
  // that the header wins, the second that the body is used without it.
  const std::string configBody = R"({"schemaVersion":2,"mediaType":"x","config":{"digest":")" +
                                 std::string(kOtherDigest) + R"("}})";
  const Case cases[] = {
      {"the GET's header",
       Reply::code(200, configBody).header("Docker-Content-Digest", std::string(kDigest)),
       std::string(kDigest)},
      {"the config digest of the body", Reply::code(200, configBody), std::string(kOtherDigest)},
      {"neither", Reply::code(200, R"({"schemaVersion":2,"config":{}})"),
       "failed to fetch manifest: manifest does not contain a config digest"},
      {"a body that is no manifest", Reply::code(200, "<html>"),
       "failed to fetch manifest: failed to decode manifest: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first two cases succeed and are cached for five minutes; without this step the case
    // after each would be answered from the cache and make no request.
    clock_.now += std::chrono::minutes(6);  // past the last case's cached answer
    registry_.server().clearRequests();
    // A success without Docker-Content-Digest, which is what makes the client go on to the GET.
    registry_.server().replyOnce("HEAD", "/v2/team/app/manifests/1.4", Reply::code(200));
    registry_.server().replyOnce("GET", "/v2/team/app/manifests/1.4", c.get);
    auto digest = testing::remoteDigest(client_, name("team/app"), "1.4");
    // The expected text also tells the kind of outcome: a digest means success, anything else is
    // the start of an error.
    if (c.expected.starts_with("sha256:")) {
      EXPECT_EQ(digest.value(), c.expected);
    } else {
      ASSERT_FALSE(digest);
      EXPECT_THAT(digest.error().message, StartsWith(c.expected));
    }
    auto requests = registry_.server().requests();
    // Stops the test on a mismatch, because the next line reads the second request.
    ASSERT_THAT(requestLines(requests),
                ElementsAre("HEAD /v2/team/app/manifests/1.4", "GET /v2/team/app/manifests/1.4"));
    EXPECT_EQ(requests[1].header("Accept"), kAccept);
  }
}

TEST_F(RegistryClientTest, FailureStatusesGiveTheirTexts) {
  struct Case {
    std::string label;
    Reply head;
    std::optional<Reply> get;  // when the HEAD leaves the digest open
    std::string expected;
  };
  const std::string prefix = "failed to fetch manifest: ";
  // Cases without a GET reply must end at the HEAD. The 404 after a HEAD is given a body too, yet
  // the expected text ends after the colon, since an answer to HEAD carries none.
  const Case cases[] = {
      {"HEAD 429",
       Reply::code(429, "slow down"),
       {},
       prefix + "rate limited by registry (429 Too Many Requests)"},
      {"HEAD 401",
       Reply::code(401, "who?"),
       {},
       prefix + "unauthorized: authentication failed for " + registry_.host() + "/team/app:1.4"},
      {"HEAD 404 has no body to quote",
       Reply::code(404, "not here"),
       {},
       prefix + "manifest request failed with status 404: "},
      {"GET 404 quotes its body", Reply::code(200),
       Reply::json(404, R"({"errors":[{"code":"MANIFEST_UNKNOWN"}]})"),
       prefix +
           R"(manifest request failed with status 404: {"errors":[{"code":"MANIFEST_UNKNOWN"}]})"},
      {"GET 429", Reply::code(200), Reply::code(429, "slow down"),
       prefix + "rate limited by registry (429 Too Many Requests)"},
      {"GET 401", Reply::code(200), Reply::code(401),
       prefix + "unauthorized: authentication failed for " + registry_.host() + "/team/app:1.4"},
      {"GET 500", Reply::code(200), Reply::code(500, "oops"),
       prefix + "manifest request failed with status 500: oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one key and need no clock step, as failures are not cached.
    registry_.server().clearRequests();
    registry_.server().replyOnce("HEAD", "/v2/team/app/manifests/1.4", c.head);
    if (c.get) registry_.server().replyOnce("GET", "/v2/team/app/manifests/1.4", *c.get);
    auto digest = testing::remoteDigest(client_, name("team/app"), "1.4");
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message, c.expected);
    // One request when the HEAD itself fails, two when it leaves the digest open and the GET
    // fails.
    EXPECT_EQ(registry_.server().requestCount(), c.get ? 2u : 1u);
  }
}

TEST_F(RegistryClientTest, TransportFailuresAreWrapped) {
  RegistryClient client(registry_.endpoints());
  // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
  // status.
  auto digest = testing::remoteDigest(client, "127.0.0.1:1/team/app", "1.4");
  ASSERT_FALSE(digest);
  // Just the start is compared: the cause after it comes from the transport and may differ between
  // systems.
  EXPECT_THAT(digest.error().message,
              StartsWith("failed to fetch manifest: Head \"https://127.0.0.1:1/v2/team/app/"
                         "manifests/1.4\": "));
}

TEST_F(RegistryClientTest, CertificatesAreVerifiedAgainstTheSystemOrSslCertFileOrDir) {
  registry_.serveManifest("team/app", "1.4", kDigest, kManifestType);
  RegistryEndpoints untrusted = registry_.endpoints();
  // Without a CA file of its own the client falls back on the system's authorities, which do not
  // know the stub's certificate.
  untrusted.caFile.clear();
  {
    testing::ScopedEnv env;
    // Cleared so that settings of the machine running the tests cannot change the outcome.
    env.unset("SSL_CERT_FILE").unset("SSL_CERT_DIR");
    RegistryClient client(untrusted);
    auto digest = testing::remoteDigest(client, name("team/app"), "1.4");
    ASSERT_FALSE(digest);
    EXPECT_THAT(digest.error().message, HasSubstr("certificate"));
  }
  // Each variable, pointing at the stub's authority, must be enough to make the same lookup
  // succeed. The client is created and used while the variable is set.
  for (const auto& [variable, value] : {std::pair{"SSL_CERT_FILE", registry_.caFile()},
                                        std::pair{"SSL_CERT_DIR", registry_.caDirectory()}}) {
    testing::ScopedEnv env(variable, value);
    RegistryClient client(untrusted);
    auto digest = testing::remoteDigest(client, name("team/app"), "1.4");
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(digest) << variable << ": " << digest.error().message;
  }
}

TEST_F(RegistryClientTest, AnswersAreCachedForFiveMinutesAndFailuresNot) {
  // The 500 is used up by the first lookup; the second must ask again and finds the manifest
  // served below.
  registry_.server().replyOnce("HEAD", "/v2/team/app/manifests/1.4", Reply::code(500));
  EXPECT_FALSE(testing::remoteDigest(client_, name("team/app"), "1.4"));
  registry_.serveManifest("team/app", "1.4", kDigest, kManifestType);
  EXPECT_EQ(testing::remoteDigest(client_, name("team/app"), "1.4").value(), kDigest);
  EXPECT_EQ(registry_.server().requestCount(), 2u) << "a failure is not cached";

  // Exactly five minutes after the store the entry still counts as live, because it expires only
  // when its expiry time is before now.
  clock_.now += std::chrono::minutes(5);
  EXPECT_EQ(testing::remoteDigest(client_, name("team/app"), "1.4").value(), kDigest);
  EXPECT_EQ(registry_.server().requestCount(), 2u) << "answered from the cache";
  // Another tag is another key.
  registry_.serveManifest("team/app", "1.5", kOtherDigest, kManifestType);
  EXPECT_EQ(testing::remoteDigest(client_, name("team/app"), "1.5").value(), kOtherDigest);
  EXPECT_EQ(registry_.server().requestCount(), 3u);

  // One second past the limit. The stub now serves another digest for the tag, so a stale answer
  // would show in the value as well as in the request count.
  clock_.now += std::chrono::seconds(1);
  registry_.serveManifest("team/app", "1.4", kOtherDigest, kManifestType);
  EXPECT_EQ(testing::remoteDigest(client_, name("team/app"), "1.4").value(), kOtherDigest);
  EXPECT_EQ(registry_.server().requestCount(), 4u) << "expired";
}

TEST_F(RegistryClientTest, ConcurrentLookupsHoldNoLockDuringRequests) {
  // Each answer waits until both requests have arrived: with a lock held
  // across a request, the second could not arrive.
  std::atomic<bool> overlapped{true};
  registry_.server().setFallback([&](const RecordedRequest& request) {
    // The wait has a limit, so that a client which lets one request through at a time fails the
    // test instead of hanging it.
    if (!registry_.server().waitForRequests(2, std::chrono::seconds(5))) overlapped = false;
    // Each tag has its own digest, so answers swapped between the two lookups would be noticed.
    return Reply::code(200).header("Docker-Content-Digest", request.path.ends_with("/a")
                                                                ? std::string(kDigest)
                                                                : std::string(kOtherDigest));
  });
  // The async policy is needed: with the default one a lookup could be put off until get(), and
  // the two would run one after the other.
  auto a = std::async(std::launch::async,
                      [&] { return testing::remoteDigest(client_, name("team/app"), "a"); });
  auto b = std::async(std::launch::async,
                      [&] { return testing::remoteDigest(client_, name("team/app"), "b"); });
  EXPECT_EQ(a.get().value(), kDigest);
  EXPECT_EQ(b.get().value(), kOtherDigest);
  EXPECT_TRUE(overlapped);
}

TEST_F(RegistryClientTest, PlatformDetailsComeFromTheIndexAndTheChildManifest) {
  // Full-length digests, as both must pass the check. The entries "sha256:aaaa" and "sha256:bbbb"
  // are too short, so choosing one of them would fail the lookup.
  const std::string amd64 = "sha256:" + std::string(64, '1');
  const std::string config = "sha256:" + std::string(64, 'c');
  // An attestation entry first, as BuildKit writes them.
  const std::string index =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
      R"({"digest":"sha256:aaaa","platform":{"architecture":"unknown","os":"unknown"}},)"
      R"({"digest":"sha256:bbbb","platform":{"architecture":"arm64","os":"linux","variant":"v8"}},)"
      R"({"digest":")" +
      amd64 + R"(","platform":{"architecture":"amd64","os":"linux"}}]})";
  registry_.serveManifest("team/app", "1.4", kDigest, "application/vnd.oci.image.index.v1+json",
                          index);
  // The child manifest is served under its digest as the reference, which is how the client asks
  // for it.
  registry_.serveManifest("team/app", amd64, amd64, "application/vnd.oci.image.manifest.v1+json",
                          R"({"schemaVersion":2,"config":{"digest":")" + config + R"("}})");

  auto remote = client_.lookUp(name("team/app"), "1.4", Detail::digest).value();
  EXPECT_EQ(remote.digest, kDigest);
  // A HEAD has no body, so nothing is known about platforms yet.
  EXPECT_FALSE(remote.platformKnown);
  // The cached answer holds the digest alone, so this lookup goes to the registry again, with a
  // GET for the body.
  remote = client_.lookUp(name("team/app"), "1.4", Detail::platformManifest).value();
  EXPECT_EQ(remote.digest, kDigest);
  EXPECT_EQ(remote.platformDigest, amd64);
  EXPECT_FALSE(remote.configKnown);
  // The cached record is not added to: the tag is fetched once more, and then the child manifest
  // for its config digest.
  remote = client_.lookUp(name("team/app"), "1.4", Detail::platformConfig).value();
  EXPECT_EQ(remote.platformConfigDigest, config);
  EXPECT_THAT(requestLines(registry_.server().requests()),
              ElementsAre("HEAD /v2/team/app/manifests/1.4", "GET /v2/team/app/manifests/1.4",
                          "GET /v2/team/app/manifests/1.4", "GET /v2/team/app/manifests/" + amd64));

  // All of it is cached now.
  registry_.server().clearRequests();
  // Compares whole records, flags included, so the cache must give back just what the last lookup
  // returned.
  EXPECT_EQ(client_.lookUp(name("team/app"), "1.4", Detail::platformConfig).value(), remote);
  EXPECT_EQ(registry_.server().requestCount(), 0u);
}

// What a registry says a digest is, is checked before it is compared, cached
// or shown: anything but a digest fails the lookup (with the text quoted and
// escaped), and is asked again next time.
TEST_F(RegistryClientTest, AnythingButADigestFailsTheLookup) {
  // Holds a terminal escape sequence. The expected error has it as the visible text \x1b, so the
  // raw byte does not reach whoever reads the message.
  const std::string hostile = "x:\x1b[31m" + std::string(64, 'a');
  const std::string prefix = "failed to fetch manifest: registry gave an invalid digest: ";
  // The entry takes its architecture from kBuildArch so that it is the one chosen; its digest
  // would change the path if it were put into a request.
  const std::string index =
      R"({"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
      R"({"digest":"../../blobs/x?y","platform":{"architecture":")" +
      std::string(kBuildArch) + R"(","os":"linux"}}]})";
  struct Case {
    std::string label;
    Reply head;
    std::optional<Reply> get;
    Detail detail;
    std::string expected;
  };
  // In the last case the tag's own digest is valid and the fault lies in the index entry. Its HEAD
  // reply is not registered, since that lookup starts with a GET.
  const Case cases[] = {
      {"HEAD digest with an escape sequence",
       Reply::code(200).header("Docker-Content-Digest", hostile),
       {},
       Detail::digest,
       prefix + R"("x:\x1b[31m)" + std::string(64, 'a') + "\""},
      {"short digest",
       Reply::code(200).header("Docker-Content-Digest", "sha256:111"),
       {},
       Detail::digest,
       prefix + R"("sha256:111")"},
      {"config digest of the body", Reply::code(200),
       Reply::code(200, R"({"config":{"digest":"sha256:\r\nforged"}})"), Detail::digest,
       prefix + R"("sha256:\r\nforged")"},
      {"index entry, before it is asked for",
       Reply::code(200).header("Docker-Content-Digest", std::string(kDigest)),
       Reply::code(200, index).header("Docker-Content-Digest", std::string(kDigest)),
       Detail::platformConfig, prefix + R"("../../blobs/x?y")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The second round repeats the lookup on the same client: had the first failure been cached,
    // it would make no request.
    for (int attempt = 0; attempt < 2; ++attempt) {
      registry_.server().clearRequests();
      // Only a lookup of the digest alone begins with a HEAD.
      if (c.detail == Detail::digest) {
        registry_.server().replyOnce("HEAD", "/v2/team/app/manifests/1.4", c.head);
      }
      if (c.get) registry_.server().replyOnce("GET", "/v2/team/app/manifests/1.4", *c.get);
      auto remote = client_.lookUp(name("team/app"), "1.4", c.detail);
      ASSERT_FALSE(remote.has_value());
      EXPECT_EQ(remote.error().message, c.expected);
      EXPECT_GT(registry_.server().requestCount(), 0u) << "a failure is never cached";
      // Requests for the tag itself are the only ones allowed: the bad index entry must be refused
      // before a path is built from it.
      for (const RecordedRequest& request : registry_.server().requests()) {
        EXPECT_EQ(request.path, "/v2/team/app/manifests/1.4");
      }
    }
  }
}

// A registry that sends a request on to plain HTTP is not followed there.
TEST_F(RegistryClientTest, ARedirectToPlainHttpIsNotFollowed) {
  // This server would answer with a valid digest, so following the redirect would turn the
  // expected failure into a success.
  testing::TestServer plain;
  plain.setFallback([](const RecordedRequest&) {
    return Reply::code(200).header("Docker-Content-Digest", std::string(kDigest));
  });
  registry_.server().reply("HEAD", "/v2/team/app/manifests/1.4",
                           Reply::redirect(307, plain.url() + "/v2/team/app/manifests/1.4"));

  auto digest = testing::remoteDigest(client_, name("team/app"), "1.4");
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().message,
            "failed to fetch manifest: Head \"https://" + registry_.host() +
                "/v2/team/app/manifests/1.4\": refused a redirect from https to " + plain.url() +
                "/v2/team/app/manifests/1.4");
  // The refusal must come before the connection: the plain server sees no request at all.
  EXPECT_EQ(plain.requestCount(), 0u);
}

// Docker Hub: the stub is the registry and the token service.
class DockerHubTest : public ::testing::Test {
 protected:
  StubRegistry registry_;
  // Runs on the real clock, so a lookup repeated within a test is answered from the cache once it
  // has succeeded.
  RegistryClient client_{registry_.hubEndpoints()};
};

TEST_F(DockerHubTest, AnonymousTokenIsFetchedAndSent) {
  registry_.server().reply("GET", "/token", Reply::json(200, R"({"token":"T1"})"));
  registry_.serveManifest("library/nginx", "latest", kDigest, kManifestType);
  // A bare name goes to the configured Docker Hub and gets the "library/" part, as the recorded
  // paths below show.
  EXPECT_EQ(testing::remoteDigest(client_, "nginx", "latest").value(), kDigest);
  EXPECT_EQ(
      testing::remoteDigest(client_, registry_.host() + "/bitnami/redis", "7").error().message,
      "failed to fetch manifest: manifest request failed with status 404: ");

  auto requests = registry_.server().requests();
  // Each lookup fetches a token of its own, as the scope names one repository.
  EXPECT_THAT(
      requestLines(requests),
      ElementsAre("GET /token?service=registry.docker.io&scope=repository:library/nginx:pull",
                  "HEAD /v2/library/nginx/manifests/latest",
                  "GET /token?service=registry.docker.io&scope=repository:bitnami/redis:pull",
                  "HEAD /v2/bitnami/redis/manifests/7"));
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer T1");
}

TEST_F(DockerHubTest, TokenAnswers) {
  struct Case {
    std::string body;
    std::string token;
  };
  // In order: "token" wins over "access_token", the latter is used when the former is missing or
  // empty, and an answer with neither gives an empty token without an error.
  const Case cases[] = {
      {R"({"token":"T","access_token":"A","expires_in":300,"issued_at":"2026-01-01T00:00:00Z"})",
       "T"},
      {R"({"access_token":"A"})", "A"},
      {R"({"token":"","access_token":"A"})", "A"},
      {R"({"expires_in":300})", ""},
  };
  registry_.serveManifest("library/nginx", "latest", kDigest, kManifestType);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    registry_.server().clearRequests();
    registry_.server().replyOnce("GET", "/token", Reply::json(200, c.body));
    EXPECT_EQ(client_.getDockerHubToken("library/nginx").value(), c.token);
    // Registered again because the direct call above used up the first reply, and getAuthToken
    // asks the service anew.
    registry_.server().replyOnce("GET", "/token", Reply::json(200, c.body));
    // fetchManifestDigest bypasses the cache, so each case sends a manifest request whose header
    // can be examined.
    ASSERT_TRUE(client_.fetchManifestDigest(
        registry_.host(), "library/nginx", "latest",
        client_.getAuthToken(registry_.host(), "library/nginx").value()));
    RecordedRequest manifest = registry_.server().lastRequest();
    if (c.token.empty()) {
      // An empty token must leave the header out, not send "Bearer " with nothing after it.
      EXPECT_FALSE(manifest.headers.contains("Authorization"));
    } else {
      EXPECT_EQ(manifest.header("Authorization"), "Bearer " + c.token);
    }
  }
}

TEST_F(DockerHubTest, TokenFailuresStopTheLookup) {
  struct Case {
    Reply reply;
    std::string expected;
  };
  const std::string prefix = "failed to get auth token: ";
  // The first answer does hold a token, but its "issued_at" is no valid time, and that fails the
  // whole answer.
  const Case cases[] = {
      {Reply::json(200, R"({"token":"T","issued_at":"yesterday"})"),
       prefix + "failed to decode token response: "},
      {Reply::json(200, "not json"), prefix + "failed to decode token response: "},
      {Reply::code(503, "service down"),
       prefix + "auth request failed with status 503: service down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    registry_.server().clearRequests();
    registry_.server().replyOnce("GET", "/token", c.reply);
    auto digest = testing::remoteDigest(client_, "nginx", "latest");
    ASSERT_FALSE(digest);
    // A decoding error goes on with the decoder's own cause, so the start of the message is what
    // counts.
    EXPECT_THAT(digest.error().message, StartsWith(c.expected));
    EXPECT_EQ(registry_.server().requestCount(), 1u) << "no manifest request";
  }
}

TEST_F(DockerHubTest, OtherRegistriesGetNoToken) {
  // The configured Docker Hub is the stub's host here, so "ghcr.io" is another registry. The empty
  // token is returned without any request, to the stub or elsewhere.
  EXPECT_EQ(client_.getAuthToken("ghcr.io", "org/app").value(), "");
  EXPECT_EQ(registry_.server().requestCount(), 0u);
}

}  // namespace
}  // namespace halvane::scanner
