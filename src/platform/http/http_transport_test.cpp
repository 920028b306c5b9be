// The HTTP client's transports: TLS trust and client certificates, and unix sockets.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/http/http.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using ::testing::StartsWith;
using testing::TestCertificates;
using testing::TestServer;

Result<HttpResponse> get(HttpClient& client, const std::string& url) {
  return client.send(HttpRequest{"GET", url, {}, std::nullopt});
}

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() {
    server_.reply("GET", "/v2/", Reply::json(200, "{}"));
    env_.unset("https_proxy").unset("HTTPS_PROXY").unset("all_proxy").unset("ALL_PROXY");
  }

  TestCertificates certs_;
  TestCertificates strangers_;  // a second authority that signed nothing we serve
  TestServer server_{TestServer::Tls{certs_.server().certFile, certs_.server().keyFile, {}}};
  testing::ScopedEnv env_;
};

TEST_F(HttpsTest, TrustsTheAuthoritiesOfOptionsOrEnvironmentAndNothingElse) {
  struct Case {
    std::string name;
    std::string caFile;
    std::string caDirectory;
    std::string envFile;
    std::string envDirectory;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"CA file option", certs_.caFile(), "", "", "", true},
      {"CA directory option", "", certs_.caDirectory(), "", "", true},
      {"SSL_CERT_FILE", "", "", certs_.caFile(), "", true},
      {"SSL_CERT_DIR", "", "", "", certs_.caDirectory(), true},
      {"the system's store alone", "", "", "", "", false},
      {"a CA file option wins over SSL_CERT_FILE", strangers_.caFile(), "", certs_.caFile(), "",
       false},
      {"a CA file option wins over SSL_CERT_DIR", strangers_.caFile(), "", "", certs_.caDirectory(),
       false},
      {"a CA directory option wins over SSL_CERT_FILE", "", strangers_.caDirectory(),
       certs_.caFile(), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    if (c.envFile.empty())
      env.unset("SSL_CERT_FILE");
    else
      env.set("SSL_CERT_FILE", c.envFile);
    if (c.envDirectory.empty()) {
      env.unset("SSL_CERT_DIR");
    } else {
      env.set("SSL_CERT_DIR", c.envDirectory);
    }
    HttpClient client(HttpClientOptions{.caFile = c.caFile, .caDirectory = c.caDirectory});
    auto response = get(client, server_.url() + "/v2/");
    if (c.verified) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "{}");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_THAT(
          response.error().message,
          StartsWith(fmt::format("Get \"{}/v2/\": SSL certificate problem", server_.url())));
    }
  }
}

TEST_F(HttpsTest, ChecksTheServersNameAgainstItsCertificate) {
  auto misnamed = certs_.issueServer("registry.elsewhere.test", {"DNS:registry.elsewhere.test"});
  TestServer server(TestServer::Tls{misnamed.certFile, misnamed.keyFile, {}});
  server.reply("GET", "/v2/", Reply::code(200));
  HttpClient client(HttpClientOptions{.caFile = certs_.caFile()});

  auto response = get(client, server.url() + "/v2/");
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().message, HasSubstr("127.0.0.1"));
  EXPECT_THAT(response.error().message, HasSubstr("subject"));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpsTest, PresentsTheClientCertificateWhenTheServerAsksForOne) {
  TestServer strict(
      TestServer::Tls{certs_.server().certFile, certs_.server().keyFile, certs_.caFile()});
  strict.reply("GET", "/_ping", Reply::code(200, "OK"));

  HttpClient withCertificate(HttpClientOptions{.caFile = certs_.caFile(),
                                               .clientCertFile = certs_.client().certFile,
                                               .clientKeyFile = certs_.client().keyFile});
  auto accepted = get(withCertificate, strict.url() + "/_ping");
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->body, "OK");

  HttpClient without(HttpClientOptions{.caFile = certs_.caFile()});
  auto refused = get(without, strict.url() + "/_ping");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message, StartsWith(fmt::format("Get \"{}/_ping\": ", strict.url())));
  EXPECT_EQ(strict.requestCount(), 1u);
}

// What was asked over TLS never goes out in the clear: a redirect from https
// to http ends the request, whatever the method, and the plain server never
// hears of it. Another https origin is followed.
TEST_F(HttpsTest, ARedirectNeverLeavesHttps) {
  TestServer plain;
  plain.setFallback([](const testing::RecordedRequest&) { return Reply::code(200, "in clear"); });
  TestServer other{TestServer::Tls{certs_.server().certFile, certs_.server().keyFile, {}}};
  other.reply("GET", "/to", Reply::code(200, "still private"));
  struct Case {
    int status;
    std::string method;
    std::optional<std::string> body;
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {302, "GET", std::nullopt, plain.url() + "/to", false},
      {301, "GET", std::nullopt, plain.url("localhost") + "/to", false},
      {307, "POST", R"({"refresh_token":"secret"})", plain.url() + "/to", false},
      {308, "GET", std::nullopt, plain.url() + "/to", false},
      {302, "GET", std::nullopt, other.url() + "/to", true},
  };
  HttpClient client(HttpClientOptions{.caFile = certs_.caFile()});
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} to {}", c.status, c.method, c.location));
    server_.replyOnce(c.method, "/from", Reply::redirect(c.status, c.location));
    auto response = client.send(HttpRequest{c.method, server_.url() + "/from", {}, c.body});
    if (c.followed) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, "still private");
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().message,
                fmt::format("{} \"{}/from\": refused a redirect from https to {}",
                            c.method == "GET" ? "Get" : "Post", server_.url(), c.location));
    }
  }
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(HttpUnixSocketTest, SendsRequestsOverTheSocketAndReusesTheConnection) {
  std::string directory = (std::filesystem::temp_directory_path() / "halvane-sock-XXXXXX").string();
  ASSERT_NE(::mkdtemp(directory.data()), nullptr);
  const std::string path = directory + "/docker.sock";
  {
    TestServer engine(TestServer::UnixSocket{path});
    engine.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.41"));
    engine.reply("GET", "/v1.41/containers/json?all=1", Reply::json(200, "[]"));
    // The socket is reached directly even with a proxy in the environment.
    testing::ScopedEnv env;
    env.set("http_proxy", "http://127.0.0.1:9").unset("no_proxy").unset("NO_PROXY");
    HttpClient client(HttpClientOptions{.unixSocketPath = path});

    auto ping = get(client, "http://docker/_ping");
    ASSERT_TRUE(ping.has_value()) << ping.error().message;
    EXPECT_EQ(ping->body, "OK");
    EXPECT_EQ(ping->headers.value("api-version"), "1.41");
    auto list = get(client, "http://docker/v1.41/containers/json?all=1");
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(list->body, "[]");

    auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "docker");
    EXPECT_EQ(requests[1].query, "all=1");
    EXPECT_EQ(requests[1].connection, 1);
  }
  HttpClient client(HttpClientOptions{.unixSocketPath = path});
  auto gone = get(client, "http://docker/_ping");
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error().message, StartsWith("Get \"http://docker/_ping\": "));
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace halvane
