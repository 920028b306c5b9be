/*
 * Checks how the docker variables become an Engine configuration, how the client settles on an API
 * version, and how answers and failures reach the caller. The configuration tests start from
 * cleared variables and set just what a case needs. The client tests script a stub server's
 * replies first, on a Unix socket or, for TLS, on a local port, then make calls and compare the
 * results and the requests the server recorded.
 */
#include "scanner/docker_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace halvane::scanner {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Reply;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestServer;

// A sample that cannot be read ends the test at value() instead of passing on empty text.
std::string sample(std::string_view name) {
  return readFile(std::string(HALVANE_TESTBED_DIR) + "/samples/docker/" + std::string(name))
      .value();
}

// Gives each recorded request as one text, such as "GET /v1.24/containers/json?all=1", so that a
// single comparison covers the number, order and query of the requests.
std::vector<std::string> targets(const TestServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    out.push_back(r.method + " " + r.target);
  return out;
}

// The docker tool's variables, all unset unless a test sets them.
class EngineEnvironment {
 public:
  // Without this, the variables of the shell that runs the tests would change the outcome. HOME is
  // left alone; a test that depends on it sets it itself.
  EngineEnvironment() {
    for (const char* name : {"DOCKER_HOST", "DOCKER_API_VERSION", "DOCKER_TLS_VERIFY",
                             "DOCKER_CERT_PATH", "DOCKER_CONFIG"}) {
      env.unset(name);
    }
  }
  ScopedEnv env;
};

TEST(DockerEngineConfig, DockerHostForms) {
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to an empty value; both must lead to the
    // default socket.
    std::optional<std::string> host;
    std::string socketPath;
    std::string baseUrl;
  };
  // The tcp rows cover what may be left out: no port gives 2375, no host gives localhost, and the
  // slash that ends a base path is dropped. The colons inside "[::1]" must not be taken for the
  // start of a port.
  const Case cases[] = {
      {std::nullopt, "/var/run/docker.sock", "http://docker"},
      {"", "/var/run/docker.sock", "http://docker"},
      {"unix:///run/user/1000/docker.sock", "/run/user/1000/docker.sock", "http://docker"},
      {"unix://", "/var/run/docker.sock", "http://docker"},
      {"tcp://10.0.0.5:2375", "", "http://10.0.0.5:2375"},
      {"tcp://docker.example", "", "http://docker.example:2375"},
      {"tcp://:1234", "", "http://localhost:1234"},
      {"tcp://[::1]:2375/base/", "", "http://[::1]:2375/base"},
      {"tcp://[::1]", "", "http://[::1]:2375"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(unset)"));
    // Made anew for each case, so the host set by the previous one is cleared before the unset
    // case or any other runs.
    EngineEnvironment environment;
    if (c.host) environment.env.set("DOCKER_HOST", *c.host);
    auto config = engineConfigFromEnvironment();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->socketPath, c.socketPath);
    EXPECT_EQ(config->baseUrl, c.baseUrl);
    EXPECT_EQ(config->apiVersion, "");
    EXPECT_EQ(config->caFile, "");
  }
}

TEST(DockerEngineConfig, UnusableDockerHostFails) {
  struct Case {
    std::string host;
    std::string error;
  };
  // A value with a foreign scheme is "unsupported"; a bare path has no scheme at all and is
  // "invalid", as are a port that is not a number and a user name before the host.
  const Case cases[] = {
      {"ssh://admin@host", "unsupported DOCKER_HOST protocol: \"ssh://admin@host\""},
      {"npipe:////./pipe/docker_engine", "unsupported DOCKER_HOST protocol"},
      {"/var/run/docker.sock", "invalid DOCKER_HOST: \"/var/run/docker.sock\""},
      {"tcp://host:port", "invalid DOCKER_HOST"},
      {"tcp://user@host:2375", "invalid DOCKER_HOST"},
  };
  for (const Case& c : cases) {
    EngineEnvironment environment;
    environment.env.set("DOCKER_HOST", c.host);
    auto config = engineConfigFromEnvironment();
    ASSERT_FALSE(config) << c.host;
    // Only the start is compared, so a row may leave out the quoted value that ends the message.
    EXPECT_THAT(config.error().message, StartsWith(c.error));
  }
}

// The steps build on one another: the directory gains ca.pem, cert.pem and key.pem in turn, and
// the configuration is read again after each, so their order matters.
TEST(DockerEngineConfig, PinnedVersionAndTlsCertificates) {
  TempDir dir;
  EngineEnvironment environment;
  // A tcp host is needed, since TLS does not apply to a socket.
  environment.env.set("DOCKER_HOST", "tcp://docker.example").set("DOCKER_API_VERSION", "1.30");
  EXPECT_EQ(engineConfigFromEnvironment().value().apiVersion, "1.30");

  environment.env.set("DOCKER_TLS_VERIFY", "1").set("DOCKER_CERT_PATH", dir.path());
  auto config = engineConfigFromEnvironment();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message,
            "could not read CA certificate \"" + dir.file("ca.pem") + "\": no such file");

  // "x" is no certificate, yet the configuration is accepted: at this stage the file has to be
  // there, not to hold a usable certificate.
  dir.write("ca.pem", "x");
  config = engineConfigFromEnvironment();
  ASSERT_TRUE(config);
  // Turning TLS on changes both the scheme and the default port, from 2375 to 2376.
  EXPECT_EQ(config->baseUrl, "https://docker.example:2376");
  EXPECT_EQ(config->caFile, dir.file("ca.pem"));
  EXPECT_EQ(config->certFile, "") << "a client certificate is optional";

  // A certificate is of no use without its key, so half a pair is an error, where having neither
  // file was accepted above.
  dir.write("cert.pem", "x");
  EXPECT_THAT(engineConfigFromEnvironment().error().message,
              HasSubstr("needs both cert.pem and key.pem"));
  dir.write("key.pem", "x");
  config = engineConfigFromEnvironment();
  EXPECT_EQ(config->certFile, dir.file("cert.pem"));
  EXPECT_EQ(config->keyFile, dir.file("key.pem"));

  // Without DOCKER_CERT_PATH: DOCKER_CONFIG, else ~/.docker.
  environment.env.unset("DOCKER_CERT_PATH").set("DOCKER_CONFIG", dir.path());
  EXPECT_EQ(engineConfigFromEnvironment().value().caFile, dir.file("ca.pem"));
  // HOME points into the temporary directory, so the ca.pem of whoever runs the test is not read.
  environment.env.unset("DOCKER_CONFIG").set("HOME", dir.path() + "/home");
  dir.write("home/.docker/ca.pem", "x");
  EXPECT_EQ(engineConfigFromEnvironment().value().caFile, dir.file("home/.docker/ca.pem"));
}

TEST(DockerEngineClient, TalksTlsWithAClientCertificate) {
  testing::TestCertificates certificates;
  // The server gets the authority's file as well as its own pair, as it has to check the client's
  // certificate.
  TestServer engine(TestServer::Tls{certificates.server().certFile, certificates.server().keyFile,
                                    certificates.caFile()});
  engine.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.41"));
  TempDir dir;
  EngineEnvironment environment;
  environment.env.set("DOCKER_HOST", fmt::format("tcp://127.0.0.1:{}", engine.port()))
      .set("DOCKER_TLS_VERIFY", "1")
      .set("DOCKER_CERT_PATH", dir.path());
  // Only the authority is written at first, which makes a valid configuration without a client
  // certificate.
  dir.write("ca.pem", readFile(certificates.caFile()).value());

  auto withoutCertificate = DockerEngineClient::fromEnvironment();
  ASSERT_TRUE(withoutCertificate);
  // Making the client succeeded because it opens no connection; the missing certificate shows only
  // when the ping does.
  EXPECT_FALSE(withoutCertificate->ping()) << "the Engine demands a client certificate";

  dir.write("cert.pem", readFile(certificates.client().certFile).value());
  dir.write("key.pem", readFile(certificates.client().keyFile).value());
  // A second client is needed, as the first keeps the configuration it read before cert.pem and
  // key.pem existed.
  auto client = DockerEngineClient::fromEnvironment();
  ASSERT_TRUE(client);
  // The second ping, after <<, runs only if the first one failed, to obtain a message.
  EXPECT_TRUE(client->ping()) << client->ping().error().message;
}

class StubEngineTest : public ::testing::Test {
 protected:
  // Each call gives a client with a version state of its own; an empty pinned version makes it
  // negotiate.
  DockerEngineClient client(std::string pinned = {}) {
    return DockerEngineClient(DockerEngineConfig{.host = "unix://" + socket_,
                                                 .socketPath = socket_,
                                                 .baseUrl = "http://docker",
                                                 .apiVersion = std::move(pinned)});
  }

  // The order of these three members matters: the socket's path needs the directory and the server
  // needs the path. Destruction runs the other way, so the server goes before its directory.
  TempDir dir_;
  std::string socket_ = dir_.file("docker.sock");
  TestServer engine_{TestServer::UnixSocket{socket_}};
};

TEST_F(StubEngineTest, NegotiatesTheVersionOnceUnlessPinned) {
  struct Case {
    std::optional<std::string> offered;  // the ping's Api-Version
    std::string pinned;
    std::string used;
  };
  // An offer counts only without a pin: in the row with "1.24" and "1.30" the pin wins. The last
  // row shows that an unusable pin also prevents the ping and leads to the unversioned path.
  const Case cases[] = {
      {"1.24", "", "1.24"},
      {"1.41", "", "1.41"},
      // A newer Engine still understands ours.
      {"1.45", "", "1.41"},
      // Engines older than the header speak 1.24.
      {std::nullopt, "", "1.24"},
      {"1.24", "1.30", "1.30"},
      // What is not a version never reaches a path: the unversioned one is used.
      {"1.24/../../x/y?z=", "", ""},
      {"1.24#", "", ""},
      {"1", "", ""},
      {"1.24.1", "", ""},
      {"v1.24", "", ""},
      {"1.2a", "", ""},
      {"", "1.30/../../x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.value_or("(no header)") + " pinned " + c.pinned);
    // The server is shared by all rows, so the requests of the previous one must go before they
    // are counted.
    engine_.clearRequests();
    Reply ping = Reply::code(200, "OK");
    if (c.offered) ping.header("Api-Version", *c.offered);
    engine_.reply("GET", "/_ping", ping);
    const std::string prefix = c.used.empty() ? "" : "/v" + c.used;
    // The reply is set for the path without its query, while the recorded target includes
    // "?all=1".
    engine_.reply("GET", prefix + "/containers/json", Reply::json(200, "[]"));
    DockerEngineClient engine = client(c.pinned);
    EXPECT_EQ(engine_.requestCount(), 0u) << "making the client makes no connection";
    // Listing twice shows that the version is settled once: without a pin the server sees one ping
    // and two lists, with a pin just the two lists.
    ASSERT_TRUE(engine.listContainers());
    ASSERT_TRUE(engine.listContainers());
    std::vector<std::string> expected;
    if (c.pinned.empty()) expected.push_back("GET /_ping");
    expected.insert(expected.end(), 2, "GET " + prefix + "/containers/json?all=1");
    EXPECT_EQ(targets(engine_), expected);
    EXPECT_EQ(engine.clientVersion(), c.used);
  }
}

TEST_F(StubEngineTest, FailedPingIsRetriedBeforeTheNextRequest) {
  // The first ping gets this 500 and later ones the standing reply below.
  engine_.replyOnce("GET", "/_ping", Reply::code(500, "starting"));
  engine_.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.24"));
  // Both versioned paths answer, so a client that stayed at 1.41 would still list containers; only
  // the recorded targets tell the two apart.
  engine_.reply("GET", "/v1.41/containers/json", Reply::json(200, "[]"));
  engine_.reply("GET", "/v1.24/containers/json", Reply::json(200, "[]"));
  DockerEngineClient engine = client();
  // The failed ping leaves the version unsettled, so listContainers pings again and uses 1.24 from
  // its first request on.
  EXPECT_EQ(engine.ping().error().message, "Error response from daemon: starting");
  ASSERT_TRUE(engine.listContainers());
  EXPECT_THAT(targets(engine_),
              ElementsAre("GET /_ping", "GET /_ping", "GET /v1.24/containers/json?all=1"));
}

TEST_F(StubEngineTest, ReadsTheEnginesAnswers) {
  engine_.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.41"));
  engine_.reply("GET", "/v1.41/containers/json", Reply::json(200, sample("api-containers.json")));
  // The reference stands in the path as it is: its colons and slashes must not be escaped, or this
  // reply would not be found.
  engine_.reply("GET", "/v1.41/images/127.0.0.1:5443/testbed/app:latest/json",
                Reply::json(200, sample("api-image-app.json")));
  engine_.reply("GET", "/v1.41/images/nosuch:1/json",
                Reply::json(404, sample("api-image-missing.json")));
  DockerEngineClient engine = client();

  auto containers = engine.listContainers();
  ASSERT_TRUE(containers) << containers.error().message;
  // ASSERT rather than EXPECT, because the first element is read next.
  ASSERT_EQ(containers->size(), 3u);
  const ContainerSummary& app = (*containers)[0];
  EXPECT_EQ(app.id, "63174d33ab3c44dcdf20731d6caa5bdb93c7265ec44a2439e21d23dff1daa2ca");
  EXPECT_THAT(app.names.value(), ElementsAre("/app"));
  EXPECT_EQ(app.image, "127.0.0.1:5443/testbed/app:latest");
  EXPECT_EQ(app.state, "created");

  auto image = engine.inspectImage("127.0.0.1:5443/testbed/app:latest");
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->id, "sha256:06dfa03cde04a0d8e8dd494173e2ce2834fc77ec63c92194f9ab2a8b4342ad1d");
  EXPECT_EQ(image->created, "2026-01-01T00:00:00Z");
  EXPECT_THAT(image->repoDigests.value(),
              ElementsAre("127.0.0.1:5443/testbed/app@sha256:"
                          "d99fa9e1dbf34e9d2953d90d8d1befa216be635e411869166dcffd46ad0f7d9e"));

  // The text after the prefix comes from the message field of the 404 answer's JSON body.
  EXPECT_EQ(engine.inspectImage("nosuch:1").error().message,
            "Error response from daemon: no such image: nosuch:1: No such image: nosuch:1");
  // Odd characters cannot leave the path.
  EXPECT_FALSE(engine.inspectImage("x?y#z w"));
  // Unescaped, "?" would begin the query and "#" a fragment, which would cut the path short at
  // "/images/x".
  EXPECT_EQ(engine_.lastRequest().target, "/v1.41/images/x%3Fy%23z%20w/json");
}

TEST_F(StubEngineTest, BadAnswersAndAMissingEngineAreErrors) {
  engine_.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.41"));
  // Status 200 is not enough: an object where a list is expected must fail in decoding, not give
  // an empty list.
  engine_.reply("GET", "/v1.41/containers/json", Reply::json(200, R"({"not":"a list"})"));
  EXPECT_FALSE(client().listContainers());

  // Nothing listens on this path, so the failure comes from the transport and not from an Engine's
  // answer.
  DockerEngineClient missing(DockerEngineConfig{.host = "unix://" + dir_.file("none.sock"),
                                                .socketPath = dir_.file("none.sock"),
                                                .baseUrl = "http://docker"});
  EXPECT_THAT(missing.ping().error().message,
              StartsWith("error during connect to unix://" + dir_.file("none.sock") + ": "));
}

TEST(EngineApiVersion, ComparesNumerically) {
  EXPECT_LT(compareApiVersions("1.24", "1.41"), 0);
  // Compared as text, "1.100" would come before "1.41"; as numbers, 100 is greater than 41.
  EXPECT_GT(compareApiVersions("1.100", "1.41"), 0);
  EXPECT_EQ(compareApiVersions("1.41", "1.41"), 0);
  // The first part that differs decides: 2 against 1 settles it before 0 and 41 are looked at.
  EXPECT_GT(compareApiVersions("2.0", "1.41"), 0);
  // The shorter version is treated as if it ended in ".0", so the two are equal.
  EXPECT_EQ(compareApiVersions("1.41.0", "1.41"), 0);
}

}  // namespace
}  // namespace halvane::scanner
