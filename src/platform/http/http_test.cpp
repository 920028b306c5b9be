#include "platform/http/http.h"

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "support/endless_server.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordedRequest;
using testing::Reply;
using ::testing::StartsWith;
using testing::TestServer;
using ::testing::UnorderedElementsAreArray;

// The values of every field of that name, in order.
std::vector<std::string> valuesOf(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> found;
  for (const HttpHeaders::Field& field : headers) {
    if (text::equalsIgnoringCase(field.name, name)) found.push_back(field.value);
  }
  return found;
}

// The header lines of a recorded request, exactly as they came in.
std::vector<std::string> fieldLines(const RecordedRequest& request) {
  std::string head = request.raw.substr(0, request.raw.find("\r\n\r\n"));
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string::npos ? end : end - start));
    start = end;
  }
  return lines;
}

std::string bodyAfterHead(const RecordedRequest& request) {
  return request.raw.substr(request.raw.find("\r\n\r\n") + 4);
}

// A port on which nothing listens: bound once, then released.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 1;  // refused too, unless something odd runs there
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Requests to the test servers must not wander off to a proxy of the machine.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.unset(name);
    }
  }

  Result<HttpResponse> send(std::string method, const std::string& path,
                            std::optional<std::string> body = std::nullopt,
                            HttpHeaders headers = {}) {
    return client_.send(
        HttpRequest{std::move(method), server_.url() + path, std::move(headers), std::move(body)});
  }

  testing::ScopedEnv env_;
  TestServer server_;
  HttpClient client_{HttpClientOptions{.timeout = std::chrono::seconds(10)}};
};

TEST_F(HttpClientTest, SendsOnlyTheCallersHeadersAndTheBodyWithItsLength) {
  const std::string host = fmt::format("Host: 127.0.0.1:{}", server_.port());
  const std::string big(2 << 20, 'x');  // large enough for libcurl to think of Expect
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    HttpHeaders headers;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"GET without body; the path goes as written",
       "GET",
       "/api/v1//agents/../x?q=a%20b",
       std::nullopt,
       {},
       {host, "Accept: */*"}},
      {"GET with a body",
       "GET",
       "/commands",
       R"({"cpu":1})",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}},
       {host, "Accept: */*", "Content-Type: application/json", "Authorization: Bearer t0k",
        "Content-Length: 9"}},
      {"POST without Content-Type gets none from libcurl",
       "POST",
       "/p",
       "abc",
       {},
       {host, "Accept: */*", "Content-Length: 3"}},
      {"Accept replaced; empty values and a bare Bearer kept",
       "POST",
       "/p",
       "{}",
       {{"Accept", "application/vnd.docker.distribution.manifest.v2+json"},
        {"Authorization", "Bearer "},
        {"X-Empty", ""},
        {"Content-Type", "application/json"}},
       {host, "Accept: application/vnd.docker.distribution.manifest.v2+json",
        "Authorization: Bearer ", "X-Empty:", "Content-Type: application/json",
        "Content-Length: 2"}},
      {"an empty body still has its length",
       "PUT",
       "/p",
       "",
       {},
       {host, "Accept: */*", "Content-Length: 0"}},
      {"a binary body goes whole",
       "POST",
       "/bin",
       std::string("a\0b", 3),
       {},
       {host, "Accept: */*", "Content-Length: 3"}},
      {"DELETE without body", "DELETE", "/d", std::nullopt, {}, {host, "Accept: */*"}},
      {"a large body goes without Expect: 100-continue",
       "POST",
       "/big",
       big,
       {},
       {host, "Accept: */*", fmt::format("Content-Length: {}", big.size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    auto response = send(c.method, c.target, c.body, c.headers);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    ASSERT_EQ(server_.requestCount(), 1u);
    RecordedRequest request = server_.lastRequest();
    EXPECT_THAT(request.raw, StartsWith(fmt::format("{} {} HTTP/1.1\r\n", c.method, c.target)));
    EXPECT_THAT(fieldLines(request), UnorderedElementsAreArray(c.lines));
    EXPECT_EQ(bodyAfterHead(request), c.body.value_or(""));
    EXPECT_EQ(request.body, c.body.value_or(""));
  }
}

TEST_F(HttpClientTest, RefusesHeadersAndMethodsThatWouldCorruptTheRequest) {
  const std::string url = server_.url() + "/x";
  struct Case {
    std::string method;
    HttpHeaders headers;
    std::optional<std::string> body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GET",
       {{"X-Token", "secret\r\nInjected: 1"}},
       std::nullopt,
       fmt::format("Get \"{}\": invalid value for header field \"X-Token\"", url)},
      {"GET",
       {{"Bad Name", "v"}},
       std::nullopt,
       fmt::format("Get \"{}\": invalid header field name", url)},
      {"GET", {{"", "v"}}, std::nullopt, fmt::format("Get \"{}\": invalid header field name", url)},
      {"GE T", {}, std::nullopt, fmt::format("Ge t \"{}\": invalid method", url)},
      {"HEAD", {}, "body", fmt::format("Head \"{}\": a HEAD request has no body", url)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto response = client_.send(HttpRequest{c.method, url, c.headers, c.body});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, c.error);
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(HttpClientTest, HeadReturnsTheHeadWithoutWaitingForABody) {
  // The server keeps the connection open after the head; waiting for the
  // 1000 announced bytes would run into the client's time-out.
  server_.reply(
      "HEAD", "/blob",
      Reply::code(200, std::string(1000, 'x')).header("Docker-Content-Digest", "sha256:1"));
  server_.reply("GET", "/blob", Reply::code(200, "after"));
  HttpClient client(HttpClientOptions{.timeout = std::chrono::seconds(3)});

  auto head = client.send(HttpRequest{"HEAD", server_.url() + "/blob", {}, std::nullopt});
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.value("Content-Length"), "1000");
  EXPECT_EQ(head->headers.value("docker-content-digest"), "sha256:1");
  EXPECT_EQ(head->body, "");

  // Nothing of the HEAD answer is left on the connection to confuse the next one.
  auto get = client.send(HttpRequest{"GET", server_.url() + "/blob", {}, std::nullopt});
  ASSERT_TRUE(get.has_value()) << get.error().message;
  EXPECT_EQ(get->body, "after");
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(HttpClientTest, StatusTextIsTheStatusLinesOrTheStandardPhrase) {
  struct Case {
    Reply reply;
    int status;
    std::string text;
    std::string body;
  };
  const std::vector<Case> cases = {
      {Reply::code(401, "token expired"), 401, "401 Unauthorized", "token expired"},
      {Reply::raw("HTTP/1.1 200 Everything Fine\r\nContent-Length: 2\r\n\r\nok"), 200,
       "200 Everything Fine", "ok"},
      {Reply::raw("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n"), 404, "404 Not Found", ""},
      {Reply::raw("HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n"), 404, "404 Not Found", ""},
      {Reply::raw("HTTP/1.1 599\r\nContent-Length: 0\r\n\r\n"), 599, "599", ""},
      {Reply::raw("HTTP/1.0 503 Service Unavailable\r\n\r\nbusy"), 503, "503 Service Unavailable",
       "busy"},
      {Reply::raw("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                  "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"),
       201, "201 Created", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    server_.reply("GET", "/status", c.reply);
    auto response = send("GET", "/status");
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->statusText, c.text);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->headers.contains("X-Interim"));
  }
}

TEST_F(HttpClientTest, ResponseHeadersAreLookedUpWithoutRegardToCase) {
  server_.reply("GET", "/h",
                Reply::raw("HTTP/1.1 200 OK\r\n"
                           "Docker-Content-Digest: sha256:abc\r\n"
                           "X-Multi: a\r\n"
                           "x-multi: b\r\n"
                           "X-Padded:   spaced out  \r\n"
                           "X-Folded: first\r\n"
                           "  second\r\n"
                           "X-Empty:\r\n"
                           "Content-Length: 0\r\n\r\n"));
  auto response = send("GET", "/h");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  const HttpHeaders& headers = response->headers;
  EXPECT_EQ(headers.value("DOCKER-CONTENT-DIGEST"), "sha256:abc");
  EXPECT_THAT(valuesOf(headers, "X-MULTI"), ElementsAre("a", "b"));
  EXPECT_EQ(headers.value("x-padded"), "spaced out");
  EXPECT_EQ(headers.value("X-Folded"), "first second");
  EXPECT_TRUE(headers.contains("x-empty"));
  EXPECT_EQ(headers.value("X-Empty"), "");
  EXPECT_FALSE(headers.contains("X-Missing"));
  EXPECT_EQ(headers.value("X-Missing"), "");
}

TEST_F(HttpClientTest, TimeOutEndsASlowRequestAndTheClientRecovers) {
  server_.reply("GET", "/slow", Reply::code(200, "late").after(std::chrono::seconds(2)));
  server_.reply("GET", "/fast", Reply::code(200, "quick"));
  HttpClient client(HttpClientOptions{.timeout = milliseconds(300)});

  auto slow = client.send(HttpRequest{"GET", server_.url() + "/slow", {}, std::nullopt});
  ASSERT_FALSE(slow.has_value());
  EXPECT_THAT(slow.error().message, StartsWith(fmt::format("Get \"{}/slow\": ", server_.url())));
  EXPECT_THAT(slow.error().message, HasSubstr("timed out"));
  EXPECT_EQ(slow.error().kind, ErrorKind::timedOut);

  auto fast = client.send(HttpRequest{"GET", server_.url() + "/fast", {}, std::nullopt});
  ASSERT_TRUE(fast.has_value()) << fast.error().message;
  EXPECT_EQ(fast->body, "quick");
}

// Without a limit, a peer that kept sending made the client hold everything
// it sent: gigabytes within the time-out, until the host ran out of memory.
TEST_F(HttpClientTest, ABodyBeyondTheLimitEndsTheRequest) {
  server_.reply("GET", "/exact", Reply::code(200, std::string(1000, 'x')));
  server_.reply("GET", "/over", Reply::code(200, std::string(1001, 'x')));
  HttpClient small(HttpClientOptions{.maxBodyBytes = 1000});
  auto exact = small.send(HttpRequest{"GET", server_.url() + "/exact", {}, std::nullopt});
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->body.size(), 1000u);
  auto over = small.send(HttpRequest{"GET", server_.url() + "/over", {}, std::nullopt});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message,
            fmt::format("Get \"{}/over\": response body larger than 1000 bytes", server_.url()));
  EXPECT_TRUE(small.send(HttpRequest{"GET", server_.url() + "/exact", {}, std::nullopt}));

  testing::EndlessServer endless("Content-Length: 100000000000\r\n\r\n");
  HttpClient client;
  auto endlessAnswer = client.send(HttpRequest{"GET", endless.url() + "/x", {}, std::nullopt});
  ASSERT_FALSE(endlessAnswer.has_value());
  EXPECT_THAT(endlessAnswer.error().message,
              EndsWith(": response body larger than 67108864 bytes"));
  // The request ended at the limit, give or take what the sockets buffer.
  EXPECT_LT(endless.bodyBytesSent(), std::size_t{96} << 20);
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeRedirectChain) {
  // Four hops of 250 ms: each is well inside 600 ms, together they are not.
  server_.setFallback([](const RecordedRequest& request) {
    int hop = std::stoi(request.path.substr(5));
    Reply reply = hop < 4 ? Reply::redirect(302, fmt::format("/hop/{}", hop + 1))
                          : Reply::code(200, "arrived");
    return reply.after(milliseconds(250));
  });
  HttpClient patient(HttpClientOptions{.timeout = std::chrono::seconds(10)});
  auto arrived = patient.send(HttpRequest{"GET", server_.url() + "/hop/1", {}, std::nullopt});
  ASSERT_TRUE(arrived.has_value()) << arrived.error().message;
  EXPECT_EQ(arrived->body, "arrived");

  HttpClient hasty(HttpClientOptions{.timeout = milliseconds(600)});
  auto late = hasty.send(HttpRequest{"GET", server_.url() + "/hop/1", {}, std::nullopt});
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error().message, HasSubstr("timed out"));
  EXPECT_EQ(late.error().kind, ErrorKind::timedOut);
}

TEST_F(HttpClientTest, TransportFailuresNameMethodAndUrlButNoSecret) {
  const int port = closedPort();
  const std::string refused = fmt::format("http://127.0.0.1:{}/x", port);
  server_.reply("GET", "/drop", Reply::dropped());
  server_.reply("GET", "/short", Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
  struct Case {
    std::string method;
    std::string url;
    std::string prefix;
    std::string cause;
    ErrorKind kind;  // no connection at all, or one that went wrong
  };
  const std::vector<Case> cases = {
      {"POST", refused,
       fmt::format("Post \"{}\": Failed to connect to 127.0.0.1 port {}", refused, port),
       "Couldn't connect to server", ErrorKind::unreachable},
      {"GET", fmt::format("http://agent:s3cret@127.0.0.1:{}/x", port),
       fmt::format("Get \"http://agent:***@127.0.0.1:{}/x\": ", port), "Couldn't connect to server",
       ErrorKind::unreachable},
      {"GET", "http://nonexistent.invalid/x", "Get \"http://nonexistent.invalid/x\": ",
       "Could not resolve host: nonexistent.invalid", ErrorKind::unreachable},
      {"GET", "file:///etc/hostname", "Get \"file:///etc/hostname\": ", "not supported",
       ErrorKind::plain},
      {"GET", server_.url() + "/drop", fmt::format("Get \"{}/drop\": ", server_.url()),
       "Empty reply from server", ErrorKind::plain},
      {"GET", server_.url() + "/short", fmt::format("Get \"{}/short\": ", server_.url()),
       "transfer closed with 7 bytes remaining to read", ErrorKind::plain},
  };
  HttpClient client(HttpClientOptions{.timeout = std::chrono::seconds(5)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request{c.method, c.url, {{"Authorization", "Bearer SECRET-TOKEN"}}, "{}"};
    auto response = client.send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error().message, StartsWith(c.prefix));
    EXPECT_THAT(response.error().message, HasSubstr(c.cause));
    EXPECT_EQ(response.error().kind, c.kind);
    EXPECT_THAT(response.error().message, Not(HasSubstr("SECRET-TOKEN")));
    EXPECT_THAT(response.error().message, Not(HasSubstr("s3cret")));
  }
}

TEST_F(HttpClientTest, ConsecutiveRequestsReuseOneConnection) {
  server_.reply("GET", "/a", Reply::code(200, "a"));
  server_.reply("POST", "/b", Reply::code(200, "b"));
  server_.reply("HEAD", "/a", Reply::code(200, "a"));
  ASSERT_TRUE(send("GET", "/a").has_value());
  ASSERT_TRUE(send("POST", "/b", "payload").has_value());
  ASSERT_TRUE(send("HEAD", "/a").has_value());
  ASSERT_TRUE(send("GET", "/a", R"({"with":"body"})").has_value());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.connection, 1) << request.method << " " << request.path;
    EXPECT_EQ(request.remotePort, requests[0].remotePort);
  }

  // Another client has a pool of its own.
  HttpClient other;
  ASSERT_TRUE(other.send(HttpRequest{"GET", server_.url() + "/a", {}, std::nullopt}).has_value());
  EXPECT_EQ(server_.lastRequest().connection, 2);
  EXPECT_EQ(server_.connectionCount(), 2);
}

TEST_F(HttpClientTest, RedirectsChangeMethodAndBodyAsStandardClientsDo) {
  struct Case {
    int status;
    std::string method;
    std::optional<std::string> body;
    std::string nextMethod;
    bool bodyKept;
  };
  const std::vector<Case> cases = {
      {301, "POST", "data", "GET", false},        {302, "POST", "data", "GET", false},
      {303, "POST", "data", "GET", false},        {303, "GET", "data", "GET", false},
      {302, "HEAD", std::nullopt, "HEAD", false}, {307, "POST", "data", "POST", true},
      {308, "PUT", "data", "PUT", true},          {307, "DELETE", std::nullopt, "DELETE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} after {}", c.status, c.method));
    server_.clearRequests();
    server_.replyOnce(c.method, "/from", Reply::redirect(c.status, "/to").header("X-First", "1"));
    server_.replyOnce(c.nextMethod, "/to", Reply::code(200, "arrived").header("X-Final", "1"));
    auto response = send(c.method, "/from", c.body, {{"Content-Type", "text/plain"}});
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.method == "HEAD" ? "" : "arrived");
    // Only the final response's fields.
    EXPECT_TRUE(response->headers.contains("X-Final"));
    EXPECT_FALSE(response->headers.contains("X-First"));
    EXPECT_FALSE(response->headers.contains("Location"));

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& next = requests[1];
    EXPECT_EQ(next.method, c.nextMethod);
    EXPECT_EQ(next.path, "/to");
    EXPECT_EQ(next.body, c.bodyKept ? *c.body : "");
    EXPECT_EQ(next.headers.contains("Content-Length"), c.bodyKept);
    EXPECT_EQ(next.headers.contains("Content-Type"), c.status >= 307);
    EXPECT_EQ(next.connection, requests[0].connection);
  }
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  TestServer elsewhere;
  elsewhere.reply("GET", "/bounce", Reply::redirect(302, server_.url() + "/to"));
  elsewhere.reply("GET", "/to", Reply::code(200, "elsewhere"));
  server_.reply("GET", "/to", Reply::code(200, "home"));
  struct Case {
    std::string name;
    std::string location;
    const TestServer* lands;
    bool credentialsKept;
  };
  const std::vector<Case> cases = {
      {"relative location", "/to", &server_, true},
      {"same origin, absolute", server_.url() + "/to", &server_, true},
      {"same host, other port", elsewhere.url() + "/to", &elsewhere, false},
      {"other host name, same port", server_.url("localhost") + "/to", &server_, false},
      {"away and back again", elsewhere.url() + "/bounce", &server_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    elsewhere.clearRequests();
    server_.replyOnce("GET", "/from", Reply::redirect(302, c.location));
    auto response = send("GET", "/from", std::nullopt,
                         {{"Authorization", "Bearer tok"}, {"Cookie", "c=1"}, {"X-Other", "kept"}});
    ASSERT_TRUE(response.has_value()) << response.error().message;
    RecordedRequest landed = c.lands->lastRequest();
    EXPECT_EQ(landed.path, "/to");
    EXPECT_EQ(landed.headers.contains("Authorization"), c.credentialsKept);
    EXPECT_EQ(landed.headers.contains("Cookie"), c.credentialsKept);
    EXPECT_EQ(landed.header("X-Other"), "kept");
    EXPECT_EQ(server_.requests().front().header("Authorization"), "Bearer tok");
  }
}

// A 307 or 308 repeats the body; a body may hold a secret (a refresh token)
// meant for the origin alone, so such a redirect to another origin ends the
// request, and the other origin hears nothing. Without a body, or with a
// redirect that drops it, the chain goes on.
TEST_F(HttpClientTest, ARequestBodyNeverFollowsARedirectToAnotherOrigin) {
  TestServer elsewhere;
  elsewhere.setFallback([](const RecordedRequest&) { return Reply::code(200, "elsewhere"); });
  struct Case {
    int status;
    std::string method;
    std::optional<std::string> body;
    std::string location;
    bool followed;
  };
  const std::string secret = R"({"agent_id":"a","refresh_token":"secret-refresh"})";
  const std::vector<Case> cases = {
      {307, "POST", secret, elsewhere.url() + "/to", false},
      {308, "PUT", secret, elsewhere.url() + "/to", false},
      {307, "POST", secret, server_.url("localhost") + "/to", false},
      {307, "POST", "", elsewhere.url() + "/to", false},
      {307, "GET", std::nullopt, elsewhere.url() + "/to", true},
      {302, "POST", secret, elsewhere.url() + "/to", true},
      {307, "POST", secret, server_.url() + "/to", true},
  };
  server_.reply("POST", "/to", Reply::code(200, "home"));
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} to {}", c.status, c.method, c.location));
    elsewhere.clearRequests();
    server_.replyOnce(c.method, "/from", Reply::redirect(c.status, c.location));
    auto response = send(c.method, "/from", c.body);
    if (c.followed) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(
          response.error().message,
          fmt::format("{} \"{}/from\": refused a {} redirect that would send the request "
                      "body to another origin: {}",
                      c.method == "PUT" ? "Put" : "Post", server_.url(), c.status, c.location));
      EXPECT_EQ(elsewhere.requestCount(), 0u);
    }
    for (const RecordedRequest& request : elsewhere.requests()) {
      EXPECT_EQ(request.raw.find("secret-refresh"), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndNoMore) {
  // /r/N redirects to /r/N+1 until N reaches the limit in the query.
  server_.setFallback([](const RecordedRequest& request) {
    int hop = std::stoi(request.path.substr(3));
    int last = std::stoi(request.query);
    return hop < last ? Reply::redirect(302, fmt::format("/r/{}?{}", hop + 1, last))
                      : Reply::code(200, "end");
  });
  auto ten = send("GET", "/r/0?10");
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(server_.requestCount(), 11u);

  server_.clearRequests();
  auto eleven = send("GET", "/r/0?11");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().message,
            fmt::format("Get \"{}/r/10?11\": stopped after 10 redirects", server_.url()));
  EXPECT_EQ(server_.requestCount(), 11u);
}

TEST_F(HttpClientTest, RedirectsThatAreNotFollowed) {
  server_.reply("GET", "/file", Reply::redirect(302, "file:///etc/hostname"));
  server_.reply("GET", "/nowhere", Reply::code(302, "no location"));
  server_.reply("GET", "/moved", Reply::redirect(301, "/to"));

  auto file = send("GET", "/file");
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error().message, StartsWith("Get \"file:///etc/hostname\": "));

  auto nowhere = send("GET", "/nowhere");
  ASSERT_TRUE(nowhere.has_value()) << nowhere.error().message;
  EXPECT_EQ(nowhere->status, 302);
  EXPECT_EQ(nowhere->body, "no location");

  HttpClient stays(HttpClientOptions{.redirects = Redirects::dontFollow});
  auto moved = stays.send(HttpRequest{"GET", server_.url() + "/moved", {}, std::nullopt});
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->statusText, "301 Moved Permanently");
  EXPECT_EQ(moved->headers.value("Location"), "/to");
  EXPECT_EQ(server_.requests().back().path, "/moved");
}

// The caller's gate is asked before the first request and before each
// redirect; what it refuses is never sent.
TEST_F(HttpClientTest, WhatTheAdmissionRefusesIsNotSent) {
  TestServer elsewhere;
  elsewhere.reply("GET", "/there", Reply::code(200, "there"));
  server_.reply("GET", "/away", Reply::redirect(302, elsewhere.url() + "/there"));
  server_.reply("GET", "/home", Reply::code(200, "home"));
  std::vector<std::string> asked;
  HttpClient client(HttpClientOptions{.admit = [&](const std::string& url) -> Status {
    asked.push_back(url);
    if (url.starts_with(elsewhere.url())) return fail("not there");
    return {};
  }});

  auto home = client.send(HttpRequest{"GET", server_.url() + "/home", {}, std::nullopt});
  ASSERT_TRUE(home.has_value()) << home.error().message;
  EXPECT_EQ(home->body, "home");
  auto away = client.send(HttpRequest{"GET", server_.url() + "/away", {}, std::nullopt});
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().message, "Get \"" + elsewhere.url() + "/there\": not there");
  auto direct = client.send(HttpRequest{"POST", elsewhere.url() + "/there", {}, "secret"});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message, "Post \"" + elsewhere.url() + "/there\": not there");

  EXPECT_EQ(asked,
            (std::vector<std::string>{server_.url() + "/home", server_.url() + "/away",
                                      elsewhere.url() + "/there", elsewhere.url() + "/there"}));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  // The test server stands in for the proxy: it receives the absolute URL.
  server_.reply("GET", "http://updates.example.invalid/x", Reply::code(200, "via proxy"));
  env_.set("http_proxy", server_.url());
  HttpClient client;
  auto proxied = client.send(HttpRequest{"GET", "http://updates.example.invalid/x", {}, {}});
  ASSERT_TRUE(proxied.has_value()) << proxied.error().message;
  EXPECT_EQ(proxied->body, "via proxy");
  EXPECT_EQ(server_.lastRequest().header("Host"), "updates.example.invalid");

  env_.set("no_proxy", "updates.example.invalid");
  HttpClient direct;
  auto unproxied = direct.send(HttpRequest{"GET", "http://updates.example.invalid/x", {}, {}});
  ASSERT_FALSE(unproxied.has_value());
  EXPECT_THAT(unproxied.error().message, HasSubstr("Could not resolve host"));
}

TEST_F(HttpClientTest, ClientsOnSeveralThreadsAtOnce) {
  server_.reply("GET", "/t", Reply::code(200, "t"));
  std::vector<std::thread> threads;
  std::vector<int> successes(6, 0);
  for (std::size_t i = 0; i < successes.size(); ++i) {
    threads.emplace_back([this, &successes, i] {
      HttpClient client;
      for (int n = 0; n < 5; ++n) {
        auto response = client.send(HttpRequest{"GET", server_.url() + "/t", {}, std::nullopt});
        if (response && response->body == "t") ++successes[i];
      }
    });
  }
  EXPECT_TRUE(server_.waitForRequests(30));
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(server_.waitForRequests(31, milliseconds(50)));
  EXPECT_THAT(successes, ::testing::Each(5));
  EXPECT_EQ(server_.connectionCount(), 6);
}

}  // namespace
}  // namespace halvane
