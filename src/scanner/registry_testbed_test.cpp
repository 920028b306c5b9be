// The registry client against a real registry (the testbed's distribution
// 2.8 with TLS), holding single-platform images, a Docker manifest list and
// an OCI image index.

#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scanner/registry_client.h"
#include "support/docker_testbed.h"
#include "support/remote_digest.h"
#include "support/scoped_env.h"

namespace halvane::scanner {
namespace {

using ::testing::HasSubstr;

// One registry is started and filled for the whole suite; its digests sit in static members that
// the tests only read. Each test makes its own client, so no client state passes between tests.
class TestbedRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failure is kept as text instead of escaping from the suite set-up, so SetUp can stop each
    // test and show the reason.
    try {
      registry_ = std::make_unique<testing::TestbedRegistry>();
      digests_ = registry_->pushImages();
    } catch (const std::exception& e) {
      setupError_ = e.what();
    }
  }
  static void TearDownTestSuite() { registry_.reset(); }

  void SetUp() override {
    ASSERT_EQ(setupError_, "") << "the testbed registry could not be set up";
    // A proxy taken from the caller's environment could otherwise receive the requests meant for
    // the testbed registry.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.unset(name);
  }

  static std::string name(std::string_view repository) {
    return registry_->host() + "/" + std::string(repository);
  }
  // at() throws on an unknown variable name, so a misspelt one fails the test instead of yielding
  // an empty digest.
  static std::string digest(const std::string& variable) { return digests_.at(variable); }
  static RegistryEndpoints endpoints() {
    // The "invalid" top-level domain is reserved and does not resolve, so a request sent to Docker
    // Hub by mistake fails. The CA file lets the client accept the testbed's certificate.
    return {.dockerHubRegistry = "hub.invalid", .caFile = registry_->caFile()};
  }

  static inline std::unique_ptr<testing::TestbedRegistry> registry_;
  static inline std::map<std::string, std::string> digests_;
  static inline std::string setupError_;
  testing::ScopedEnv env_;
};

TEST_F(TestbedRegistryTest, TagDigestIsTheOneTheEnginePullsBy) {
  // For a list or an index that is the list's or index's own digest, not a child's.
  struct Case {
    std::string repository;
    std::string tag;
    std::string variable;
  };
  const Case cases[] = {
      {"testbed/hello", "1.0", "HELLO_DIGEST"},
      {"testbed/app", "latest", "APP_V1_DIGEST"},
      {"testbed/multi-list", "latest", "LIST_DIGEST"},
      {"testbed/multi-oci", "latest", "INDEX_DIGEST"},
  };
  RegistryClient client(endpoints());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    auto remote = testing::remoteDigest(client, name(c.repository), c.tag);
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(*remote, digest(c.variable));
  }
}

TEST_F(TestbedRegistryTest, PlatformManifestAndConfigOfListsAndIndexes) {
  struct Case {
    std::string repository;
    std::string manifestVariable;
    std::string configVariable;
  };
  // For the single image the platform manifest is the tag's own, hence APP_V1_DIGEST again. For
  // the list and the index it is the amd64 child, so LIST_AMD64_DIGEST is expected here where the
  // tag lookup gives LIST_DIGEST.
  const Case cases[] = {
      {"testbed/app", "APP_V1_DIGEST", "APP_V1_ID"},
      {"testbed/multi-list", "LIST_AMD64_DIGEST", "LIST_AMD64_ID"},
      {"testbed/multi-oci", "INDEX_AMD64_DIGEST", "INDEX_AMD64_ID"},
  };
  RegistryClient client(endpoints());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    auto remote = client.lookUp(name(c.repository), "latest", Detail::platformConfig);
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(remote->platformDigest, digest(c.manifestVariable));
    EXPECT_EQ(remote->platformConfigDigest, digest(c.configVariable));
  }
}

TEST_F(TestbedRegistryTest, UnknownTagsAndRepositoriesFail) {
  RegistryClient client(endpoints());
  for (const auto& [repository, tag] :
       {std::pair{"testbed/app", "nosuch"}, std::pair{"testbed/nosuch", "latest"}}) {
    auto remote = testing::remoteDigest(client, name(repository), tag);
    ASSERT_FALSE(remote);
    // The whole message is compared, so an unknown tag and an unknown repository must read exactly
    // alike.
    EXPECT_EQ(remote.error().message,
              "failed to fetch manifest: manifest request failed with status 404: ");
  }
}

TEST_F(TestbedRegistryTest, TheCertificateIsVerified) {
  RegistryEndpoints untrusted = endpoints();
  untrusted.caFile.clear();
  // These variables can name other CA certificates, so they are cleared along with caFile to leave
  // nothing that vouches for the testbed.
  env_.unset("SSL_CERT_FILE").unset("SSL_CERT_DIR");
  {
    RegistryClient client(untrusted);
    auto remote = testing::remoteDigest(client, name("testbed/app"), "latest");
    ASSERT_FALSE(remote);
    EXPECT_THAT(remote.error().message, HasSubstr("certificate"));
  }
  // The first client is gone by now and a new one is built after the change; caFile is still
  // empty, so success has to come from this variable.
  env_.set("SSL_CERT_FILE", registry_->caFile());
  RegistryClient client(untrusted);
  auto remote = testing::remoteDigest(client, name("testbed/app"), "latest");
  ASSERT_TRUE(remote) << remote.error().message;
  EXPECT_EQ(*remote, digest("APP_V1_DIGEST"));
}

}  // namespace
}  // namespace halvane::scanner
