// The Engine client and the scanner against a real Docker Engine (the
// testbed's private dockerd 20.10) holding images pulled from a real
// registry. Docker Hub is played by that same registry, with a local token
// service, so that an image known only by its ID (loaded from an archive
// under a Docker Hub name) is checked too.

#include "support/docker_testbed.h"

#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/terminal.h"
#include "scanner/docker_scanner.h"
#include "support/line_sink.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace halvane::scanner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Reply;
using ::testing::StartsWith;

// The registry, the Engine and the images are costly to set up, so they are static and shared by
// the suite. A test that changes them has to put them back; the environment is set anew for each
// test.
class TestbedEngineTest : public ::testing::Test {
 protected:
  // An exception from any step is kept as text, and SetUp() then fails each test with it. The
  // steps build on one another: images are pushed before they can be pulled, and pulled or loaded
  // before containers use them.
  static void SetUpTestSuite() {
    try {
      registry_ = std::make_unique<testing::TestbedRegistry>();
      digests_ = registry_->pushImages();
      certificates_ = std::make_unique<testing::TestCertificates>();
      tokenService_ = std::make_unique<testing::TestServer>(testing::TestServer::Tls{
          certificates_->server().certFile, certificates_->server().keyFile});
      tokenService_->reply("GET", "/token", Reply::json(200, R"({"token":"testbed"})"));
      // The registry and the token service have certificates from different authorities, but the
      // registry client takes one CA file, so both are joined in a bundle.
      caBundle_ = registry_->directory() + "/trusted.crt";
      auto bundle = writeFileAtomically(
          caBundle_,
          readFile(registry_->caFile()).value() + readFile(certificates_->caFile()).value(), 0644);
      if (!bundle) throw std::runtime_error(bundle.error().message);

      engine_ = std::make_unique<testing::TestbedEngine>(*registry_);
      const std::string r = registry_->host();
      // Loaded from an archive and not pulled, so the Engine knows no repository digest for this
      // image.
      engine_->docker({"load", "-i", registry_->workDirectory() + "/hello-1.0.docker.tar"});
      for (const char* repository : {"testbed/app", "testbed/multi-list", "testbed/multi-oci"}) {
        engine_->docker({"pull", "-q", r + "/" + repository + ":latest"});
      }
      // The containers are created but never started, which is enough for them to be listed, with
      // the state "created". Tests rely on there being six. "web" and "worker" share the loaded
      // image; "pinned" names its image by digest.
      for (const auto& [name, image] : std::vector<std::pair<std::string, std::string>>{
               {"app", r + "/testbed/app:latest"},
               {"list", r + "/testbed/multi-list:latest"},
               {"oci", r + "/testbed/multi-oci:latest"},
               {"pinned", r + "/testbed/app@" + digests_.at("APP_V1_DIGEST")},
               {"web", "testbed/hello:1.0"},
               {"worker", "testbed/hello:1.0"}}) {
        engine_->docker({"create", "--network", "none", "--name", name, image});
      }
    } catch (const std::exception& e) {
      setupError_ = e.what();
    }
  }

  // The Engine was built from the registry, so it is torn down first. After a failed setup some
  // pointers are null, and resetting those does nothing.
  static void TearDownTestSuite() {
    engine_.reset();
    tokenService_.reset();
    certificates_.reset();
    registry_.reset();
  }

  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests can use the shared
    // pointers without checking them.
    ASSERT_EQ(setupError_, "") << "the Docker testbed could not be set up";
    // These variables could change the API version, the TLS settings or the route of the requests,
    // so the values of the machine running the tests are cleared.
    for (const char* name : {"DOCKER_API_VERSION", "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH",
                             "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.unset(name);
    }
    env_.set("DOCKER_HOST", engine_->dockerHost());
  }

  // Reads DOCKER_HOST, so it must be called after SetUp(). Docker Hub names are sent to the test
  // registry, with tokens from the local service.
  static DockerScanner scanner() {
    return DockerScanner(DockerEngineClient::fromEnvironment().value(),
                         std::make_unique<RegistryClient>(
                             RegistryEndpoints{.dockerHubRegistry = registry_->host(),
                                               .tokenUrl = tokenService_->url() + "/token",
                                               .caFile = caBundle_}));
  }

  static std::string reference(std::string_view repositoryAndTag) {
    return registry_->host() + "/" + std::string(repositoryAndTag);
  }
  // Throws for a name pushImages() did not return, so a misspelt one fails the test at once.
  static std::string digest(const std::string& variable) { return digests_.at(variable); }

  static inline std::unique_ptr<testing::TestbedRegistry> registry_;
  static inline std::unique_ptr<testing::TestCertificates> certificates_;
  static inline std::unique_ptr<testing::TestServer> tokenService_;
  static inline std::unique_ptr<testing::TestbedEngine> engine_;
  static inline std::map<std::string, std::string> digests_;
  static inline std::string caBundle_;
  // Empty means that the setup went through.
  static inline std::string setupError_;
  testing::ScopedEnv env_;
};

TEST_F(TestbedEngineTest, EngineClientReadsTheRealEngine) {
  auto client = DockerEngineClient::fromEnvironment();
  ASSERT_TRUE(client) << client.error().message;
  ASSERT_TRUE(client->ping()) << client->ping().error().message;
  // Version 1.41 is the API of Docker 20.10, and is read here after the ping.
  EXPECT_EQ(client->clientVersion(), "1.41");

  auto containers = client->listContainers();
  ASSERT_TRUE(containers) << containers.error().message;
  ASSERT_EQ(containers->size(), 6u);
  // Found by name and not by position, so the test does not depend on the order of the list. The
  // Engine puts a slash before container names.
  const auto app = std::ranges::find_if(*containers, [](const ContainerSummary& c) {
    return c.names == std::vector<std::string>{"/app"};
  });
  ASSERT_NE(app, containers->end());
  EXPECT_EQ(app->image, reference("testbed/app:latest"));
  EXPECT_EQ(app->state, "created");
  EXPECT_EQ(app->id.size(), 64u);

  auto image = client->inspectImage(reference("testbed/app:latest"));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->id, digest("APP_V1_ID"));
  EXPECT_EQ(image->created, "2026-01-01T00:00:00Z");
  EXPECT_THAT(image->repoDigests.value(),
              ElementsAre(reference("testbed/app@") + digest("APP_V1_DIGEST")));
  auto loaded = client->inspectImage("testbed/hello:1.0");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->id, digest("HELLO_ID"));
  // The list may be absent or empty for a loaded image; both count as having no repository digest.
  EXPECT_THAT(loaded->repoDigests.value_or(std::vector<std::string>{}), IsEmpty());
  EXPECT_THAT(client->inspectImage("testbed/nosuch:1").error().message,
              StartsWith("Error response from daemon: no such image: testbed/nosuch:1"));

  // The variable is read when a client is made, so a new one is needed. It keeps 1.40 although the
  // Engine offers 1.41.
  env_.set("DOCKER_API_VERSION", "1.40");
  auto pinned = DockerEngineClient::fromEnvironment();
  ASSERT_TRUE(pinned->listContainers());
  EXPECT_EQ(pinned->clientVersion(), "1.40");
}

// Covers the ways to be current in one scan: a plain image, two kinds of multi-platform image, a
// pinned one and one known by its ID. The scan has to be silent as well as empty.
TEST_F(TestbedEngineTest, UpToDateImagesGiveNoItems) {
  terminal::Capture output;
  testing::LineSink warnings;
  DockerScanner docker = scanner();
  auto items = docker.scan(warnings.sink());
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_THAT(*items, IsEmpty());
  EXPECT_EQ(output.text(), "");
  EXPECT_THAT(warnings.lines, IsEmpty());
  // The loaded image goes by its Docker Hub name, with a token.
  std::vector<std::string> scopes;
  for (const auto& request : tokenService_->requests())
    scopes.push_back(request.query);
  // The scope names testbed/hello, which shows that a name without a registry host was resolved to
  // Docker Hub and went through the token service.
  EXPECT_THAT(scopes, Contains("service=registry.docker.io&scope=repository:testbed/hello:pull"));
}

TEST_F(TestbedEngineTest, NewPushMakesTheUpdatePending) {
  // Pushes the first version again when the test ends, even after a failed ASSERT returns early.
  // The registry is shared, and the other tests expect that version whatever order they run in.
  struct Restore {
    ~Restore() { registry_->pushImages(); }
  } restore;
  // Moves testbed/app:latest to the second version in the registry, while the Engine still holds
  // the first.
  auto pushed = registry_->pushImages(true);
  const std::string fresh = pushed.at("APP_V2_DIGEST");
  ASSERT_NE(fresh, digest("APP_V1_DIGEST"));

  terminal::Capture output;
  testing::LineSink warnings;
  DockerScanner docker = scanner();
  auto items = docker.scan(warnings.sink());
  ASSERT_TRUE(items) << items.error().message;
  // One item, although two containers use testbed/app: the pinned one does not follow the tag.
  ASSERT_EQ(items->size(), 1u) << json::encode(*items).value_or("");
  const model::UpdateReportItem& item = (*items)[0];
  EXPECT_EQ(item.packageName, reference("testbed/app:latest"));
  EXPECT_EQ(item.packageDescription, "Container: /app");
  EXPECT_EQ(item.repositorySource, reference("testbed/app"));
  // The current version keeps "sha256:", which leaves five digits; the available one skips those 7
  // characters and has twelve.
  EXPECT_EQ(item.currentVersion, digest("APP_V1_DIGEST").substr(0, 12));
  EXPECT_EQ(item.availableVersion, fresh.substr(7, 12));
  EXPECT_EQ(item.metadata->members().at("local_full_digest"), digest("APP_V1_DIGEST"));
  EXPECT_EQ(item.metadata->members().at("remote_digest"), fresh);
  EXPECT_EQ(item.metadata->members().at("container_state"), "created");
  EXPECT_EQ(output.text(), "");
  EXPECT_THAT(warnings.lines, IsEmpty());
}

}  // namespace
}  // namespace halvane::scanner
