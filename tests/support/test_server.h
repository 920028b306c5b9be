#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/http/http_headers.h"

namespace halvane::testing {

// One request as the test server received it.
struct RecordedRequest {
  std::string method;
  std::string target;   // as sent: path and query ("/a/b?x=1")
  std::string path;     // the target up to "?"
  std::string query;    // the target after "?"; empty when none
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;
  std::string body;
  std::string raw;     // every byte of the request, head and body, as received
  int connection = 0;  // 1 for the server's first connection, 2 for the next...
  int remotePort = 0;  // the client's port; 0 over a unix socket
  // When the whole request had arrived.
  std::chrono::steady_clock::time_point receivedAt{};

  // The first value of a header field; empty when absent.
  std::string header(std::string_view name) const { return headers.value(name); }
};

// A scripted answer. Build with the factories and chain the modifiers:
// Reply::json(200, "{}").header("X-A", "1").after(std::chrono::seconds(2)).
struct Reply {
  enum class Kind {
    normal,   // status line, headers, Content-Length and body
    dropped,  // the connection closes without a byte of answer
    raw,      // `body` is written as it stands, then the connection closes
  };

  Kind kind = Kind::normal;
  int status = 200;
  std::string reason;  // empty: the standard phrase
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering (or dropping)

  // A status and a body, without Content-Type.
  static Reply code(int status, std::string body = {});
  // A status and a body with "Content-Type: application/json".
  static Reply json(int status, std::string body);
  // A redirect to the location.
  static Reply redirect(int status, std::string location);
  static Reply dropped();
  // Bytes sent verbatim in place of an answer (unusual status lines, a body
  // cut short).
  static Reply raw(std::string bytes);

  Reply& header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
};

// An HTTP/1.1 server for tests, on 127.0.0.1 and a free port (or a unix
// socket), serving from background threads from construction to destruction.
// Each request is recorded, then answered by the first of: the next one-shot
// reply queued for its method and path, the standing reply for them, the
// fallback, or 404. Connections are kept alive as HTTP/1.1 asks. Request
// bodies need a Content-Length: a chunked request closes the connection
// unanswered. All methods may be called from any thread.
class TestServer {
 public:
  // Serve HTTPS with this certificate and key (PEM files); when clientCaFile
  // is set, clients must present a certificate that it signed.
  struct Tls {
    std::string certFile{};
    std::string keyFile{};
    std::string clientCaFile{};
    // The newest protocol served, as OpenSSL names it (TLS1_VERSION); 0 for
    // no limit. Below TLS 1.2 the server also drops to security level 0, so
    // that it can speak the old protocol at all: a server an attacker set up.
    int maxProtocolVersion = 0;
  };
  // Serve plain HTTP on a unix socket made at this path.
  struct UnixSocket {
    std::string path;
  };
  // Plain HTTP on 127.0.0.1 from a listening socket that belongs to this
  // user as the kernel sees it (made under that file-system uid): another
  // local user's server. Needs root.
  struct OwnedBy {
    uid_t uid;
  };

  // Plain HTTP on 127.0.0.1. Throws std::runtime_error when it cannot listen.
  TestServer();
  explicit TestServer(const Tls& tls);
  explicit TestServer(const UnixSocket& socket);
  explicit TestServer(const OwnedBy& owner);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT" ("https://..." with TLS); for a unix socket
  // "http://localhost".
  std::string url() const;
  // The same with another host name, e.g. "localhost".
  std::string url(std::string_view host) const;
  int port() const;

  // Answers every request for method and path with the reply. A path holding
  // "?" is matched against the whole target, otherwise against the path.
  void reply(std::string_view method, std::string_view path, Reply reply);
  // Answers the next request for method and path with the reply, once;
  // several are used in the order queued, before the standing reply.
  void replyOnce(std::string_view method, std::string_view path, Reply reply);
  // Answers requests that nothing else is scripted for.
  void setFallback(std::function<Reply(const RecordedRequest&)> handler);

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // The most recent request; throws std::runtime_error when there is none.
  RecordedRequest lastRequest() const;
  // Waits until at least count requests have arrived; false on time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // How many connections were accepted so far.
  int connectionCount() const;
  // While `refuse` holds, the server is down: connections are refused (the
  // port is closed) and those it had are shut down; then it listens on the
  // same port again. TCP only.
  void refuseConnections(bool refuse);
  // Forgets the requests recorded so far (connections are still counted).
  void clearRequests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace halvane::testing
