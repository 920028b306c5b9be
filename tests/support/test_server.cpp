/*
 * Runs an HTTP server on background threads that answers from scripted replies and records what it
 * was asked. An acceptor thread polls the listening socket and an eventfd, and starts a thread per
 * connection that reads requests, records them, chooses replies and writes them. Test and server
 * threads meet in State: its mutex guards the scripts, the records and the connection list, and
 * its condition variable announces new requests, a completed change of refusal and the stop. The
 * listening socket and TLS context must be ready before start(), because the threads use them from
 * then on without further set-up.
 */
#include "support/test_server.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/http_wire.h"
#include "support/server_stream.h"

namespace halvane::testing {

Reply Reply::code(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::json(int status, std::string body) {
  // header() returns a reference into the temporary, so the result is a copy made before the
  // temporary dies.
  return code(status, std::move(body)).header("Content-Type", "application/json");
}

Reply Reply::redirect(int status, std::string location) {
  return code(status).header("Location", std::move(location));
}

Reply Reply::dropped() {
  Reply reply;
  reply.kind = Kind::dropped;
  return reply;
}

// The bytes travel in body, but serve() writes them without formatReply() and then ends the
// connection, so any status line and headers must be part of them.
Reply Reply::raw(std::string bytes) {
  Reply reply;
  reply.kind = Kind::raw;
  reply.body = std::move(bytes);
  return reply;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

namespace {

[[noreturn]] void throwSystemError(const char* what) {
  throw std::runtime_error(fmt::format("test server: {}: {}", what, std::strerror(errno)));
}

[[noreturn]] void throwTlsError(const char* what) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(fmt::format("test server: {}: {}", what, text));
}

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

std::unique_ptr<SSL_CTX, ContextDeleter> makeTlsContext(const TestServer::Tls& tls) {
  std::unique_ptr<SSL_CTX, ContextDeleter> context(SSL_CTX_new(TLS_server_method()));
  if (!context) throwTlsError("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(context.get(), tls.certFile.c_str()) != 1) {
    throwTlsError("certificate");
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throwTlsError("private key");
  }
  if (!tls.clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(context.get(), tls.clientCaFile.c_str(), nullptr) != 1) {
      throwTlsError("client CA");
    }
    // Tells clients which issuers are accepted; the verification itself uses the locations loaded
    // above. The context takes ownership of the list.
    SSL_CTX_set_client_CA_list(context.get(), SSL_load_client_CA_file(tls.clientCaFile.c_str()));
    // SSL_VERIFY_PEER alone would still let a client without a certificate through; the second
    // flag makes that handshake fail.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (tls.maxProtocolVersion != 0) {
    // Protocols before TLS 1.2 can be ruled out by OpenSSL's security level or by a configured
    // minimum version, so both are lowered here; otherwise the maximum set below could leave no
    // usable version. A minimum of 0 means the lowest one the library supports.
    if (tls.maxProtocolVersion < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(context.get(), 0);
      SSL_CTX_set_min_proto_version(context.get(), 0);
      if (SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0") != 1) {
        throwTlsError("ciphers");
      }
    }
    if (SSL_CTX_set_max_proto_version(context.get(), tls.maxProtocolVersion) != 1) {
      throwTlsError("protocol version");
    }
  }
  return context;
}

// A client that goes away while it is being answered must not end the test
// program with SIGPIPE; blocking it in the server's threads is enough, as
// the signal goes to the thread that wrote.
void blockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string scriptKey(std::string_view method, std::string_view path) {
  return fmt::format("{} {}", method, path);
}

}  // namespace

// Everything the threads share. The fields from stopping onwards are guarded by the mutex; those
// before it are set up before the acceptor starts, except that the acceptor replaces listenFd when
// it follows a refusal.
struct TestServer::State {
  struct Connection {
    int fd = -1;
    std::thread thread;
    // Atomic because the connection's thread sets it without holding the mutex that reapFinished()
    // runs under.
    std::atomic<bool> finished{false};
  };

  std::string scheme = "http";
  int port = 0;
  std::string socketPath;
  std::unique_ptr<SSL_CTX, ContextDeleter> tls;
  int listenFd = -1;
  // An eventfd that gets the acceptor out of poll() when there is no new connection to report.
  int wakeFd = -1;
  std::thread acceptor;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // Asked for by refuseConnections(); `refused` follows once the acceptor has
  // closed (or opened again) the listening socket.
  bool refusing = false;
  bool refused = false;
  // Carries a failure from the acceptor thread to the caller of refuseConnections(), since an
  // exception cannot cross threads by itself.
  std::string reopenError;
  std::map<std::string, std::deque<Reply>> onceReplies;
  std::map<std::string, Reply> standingReplies;
  std::function<Reply(const RecordedRequest&)> fallback;
  std::vector<RecordedRequest> requests;
  int connections = 0;
  // Held by pointer because each thread keeps a reference to its Connection, which must not move
  // while the list changes.
  std::list<std::unique_ptr<Connection>> live;

  void listenTcp(int atPort = 0, std::optional<uid_t> owner = std::nullopt);
  void listenUnix(const std::string& path);
  void start();
  void stop();
  void acceptLoop();
  void followRefusal();
  void wake() const;
  void reapFinished();
  void serve(Connection& connection, int serial, int remotePort);
  Reply choose(const RecordedRequest& request);
};

// Port 0 lets the kernel pick a free port, which getsockname() then reports; followRefusal()
// passes the earlier port to get the same one back.
void TestServer::State::listenTcp(int atPort, std::optional<uid_t> owner) {
  // The socket belongs to the file-system uid of the thread that makes it.
  if (owner) ::setfsuid(*owner);
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The setfsuid() calls may overwrite errno, so the result of socket() is kept for the error
  // message.
  const int madeError = errno;
  if (owner) {
    ::setfsuid(::geteuid());
    // setfsuid() reports no errors, only the previous uid. Passing the invalid uid -1 changes
    // nothing and so reveals which uid is in force now.
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != ::geteuid()) {
      throw std::runtime_error("test server: setfsuid did not return to the effective uid");
    }
  }
  errno = madeError;
  if (listenFd < 0) throwSystemError("socket");
  // Lets a reopened listener bind its old port while earlier connections on it are still in
  // TIME_WAIT.
  int on = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(atPort));
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
}

void TestServer::State::listenUnix(const std::string& path) {
  sockaddr_un address{};
  // Equal length is refused as well, because the terminating NUL copied below needs a byte: with a
  // 108-byte sun_path, 107 characters is the longest path.
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("test server: unix socket path too long: " + path);
  }
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) throwSystemError("socket");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("bind");
  }
  socketPath = path;
}

void TestServer::State::start() {
  // A fleet of clients may connect in the same instant.
  if (::listen(listenFd, SOMAXCONN) != 0) throwSystemError("listen");
  wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) throwSystemError("eventfd");
  acceptor = std::thread([this] { acceptLoop(); });
}

void TestServer::State::wake() const {
  std::uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

// Closes or opens again the listening socket as refuseConnections() asked.
// Only this thread polls the socket, so only it may close it.
void TestServer::State::followRefusal() {
  std::lock_guard lock(mutex);
  // Wake-ups also come from finished connections and from stop(), so often there is nothing to
  // change.
  if (refusing == refused) return;
  if (refusing) {
    ::close(listenFd);
    listenFd = -1;
    // A server that is down answers nothing on the connections it had.
    for (auto& connection : live)
      ::shutdown(connection->fd, SHUT_RDWR);
  } else {
    try {
      // Reuses the same port, so URLs handed out before the refusal work again.
      listenTcp(port);
      if (::listen(listenFd, SOMAXCONN) != 0) throwSystemError("listen");
    } catch (const std::runtime_error& error) {
      reopenError = error.what();  // for refuseConnections() to throw
      // listenTcp() may throw after it made the socket, for example when bind() fails.
      if (listenFd >= 0) ::close(listenFd);
      listenFd = -1;
    }
  }
  // Set even when reopening failed; otherwise refuseConnections() would wait forever instead of
  // throwing the error.
  refused = refusing;
  changed.notify_all();
}

void TestServer::State::acceptLoop() {
  blockSigpipe();
  for (;;) {
    followRefusal();
    // poll passes over a negative descriptor: while refusing, only the wake-up counts.
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // An interrupted poll leaves revents at zero, so the round falls through to the next one.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      // Reading resets the eventfd to zero, so several wake-ups collapse into one round; left
      // unread, it would make every later poll() return at once.
      std::uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      reapFinished();
    }
    if (listenFd < 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int remotePort =
        peer.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) : 0;
    std::lock_guard lock(mutex);
    auto& connection = *live.emplace_back(std::make_unique<Connection>());
    // The descriptor must be in place before the thread starts, because serve() reads it straight
    // away.
    connection.fd = fd;
    int serial = ++connections;
    connection.thread = std::thread(
        [this, &connection, serial, remotePort] { serve(connection, serial, remotePort); });
  }
}

// Called with the mutex held. Sockets are closed only after their thread
// has ended, so no descriptor number is reused under a running thread.
void TestServer::State::reapFinished() {
  for (auto it = live.begin(); it != live.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = live.erase(it);
    } else {
      ++it;
    }
  }
}

// The full target is tried before the path, and for each key queued replies go before the standing
// one. So a standing reply for the exact target wins over a queued one for the path. With A and B
// queued and C standing under one key, the answers are A, B, C, C and so on.
Reply TestServer::State::choose(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    std::lock_guard lock(mutex);
    for (const std::string& key :
         {scriptKey(request.method, request.target), scriptKey(request.method, request.path)}) {
      auto once = onceReplies.find(key);
      if (once != onceReplies.end() && !once->second.empty()) {
        Reply reply = std::move(once->second.front());
        once->second.pop_front();
        return reply;
      }
      auto standing = standingReplies.find(key);
      if (standing != standingReplies.end()) return standing->second;
    }
    handler = fallback;
  }
  // Outside the lock: the handler may well ask the server about its requests.
  if (handler) return handler(request);
  return Reply::code(404, "no reply scripted for " + request.method + " " + request.target);
}

void TestServer::State::serve(Connection& connection, int serial, int remotePort) {
  blockSigpipe();
  SSL* session = nullptr;
  bool graceful = true;
  if (tls) {
    session = SSL_new(tls.get());
    // A failed handshake skips the request loop, so nothing is recorded although the connection
    // was counted. SSL_set_fd() leaves the descriptor open when the session is freed; closing it
    // is left to reapFinished() or stop().
    if (session == nullptr || SSL_set_fd(session, connection.fd) != 1 || SSL_accept(session) != 1) {
      graceful = false;
    }
  }
  ServerStream stream(connection.fd, session);
  // Lives across rounds, so bytes left in it after one request are there for the next
  // readRequest() on a kept-alive connection.
  std::string buffer;
  while (graceful) {
    auto request = readRequest(stream, buffer);
    if (!request) break;
    request->connection = serial;
    request->remotePort = remotePort;
    request->receivedAt = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is chosen, so a fallback handler sees the current request in
      // requests(), and so does a test that has its answer.
      requests.push_back(*request);
    }
    changed.notify_all();

    Reply reply = choose(*request);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // True only when the server is stopping, so a long delay does not hold up the destructor.
      // Notifications for other requests just recheck the condition and go on waiting.
      if (changed.wait_for(lock, reply.delay, [this] { return stopping; })) break;
    }
    if (reply.kind == Reply::Kind::dropped) {
      // Keeps the TLS close notification from being sent, so the client sees the connection break
      // off.
      graceful = false;
      break;
    }
    if (reply.kind == Reply::Kind::raw) {
      stream.write(reply.body);
      break;
    }
    bool close = closesAfter(*request);
    if (!stream.write(formatReply(reply, *request, close)) || close) break;
  }
  if (session != nullptr) {
    if (graceful) SSL_shutdown(session);
    SSL_free(session);
  }
  ::shutdown(connection.fd, SHUT_RDWR);
  // Set before wake(), so the acceptor round that follows finds this connection ready to reap. The
  // thread may still be in wake() then, which is why reapFinished() joins it before freeing the
  // Connection.
  connection.finished = true;
  wake();
}

// The order matters: the acceptor is joined first so that no connection can be added, then the
// connection threads are unblocked and joined, and wakeFd is closed last because those threads
// still write to it as they end.
void TestServer::State::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (acceptor.joinable()) {
    wake();
    acceptor.join();
  }
  std::list<std::unique_ptr<Connection>> remaining;
  {
    std::lock_guard lock(mutex);
    // Wakes threads blocked reading from an idle kept-alive connection.
    for (auto& connection : live)
      ::shutdown(connection->fd, SHUT_RDWR);
    // Taken out of the shared list so that the joins run without the mutex; serve() needs it to
    // finish, and joining under it could deadlock.
    remaining.swap(live);
  }
  for (auto& connection : remaining) {
    connection->thread.join();
    ::close(connection->fd);
  }
  if (listenFd >= 0) ::close(listenFd);
  if (wakeFd >= 0) ::close(wakeFd);
  if (!socketPath.empty()) ::unlink(socketPath.c_str());
}

TestServer::TestServer() : state_(std::make_unique<State>()) {
  state_->listenTcp();
  state_->start();
}

TestServer::TestServer(const Tls& tls) : state_(std::make_unique<State>()) {
  state_->tls = makeTlsContext(tls);
  state_->scheme = "https";
  state_->listenTcp();
  state_->start();
}

TestServer::TestServer(const OwnedBy& owner) : state_(std::make_unique<State>()) {
  // Only a privileged process can switch its file-system uid to an arbitrary user, as listenTcp()
  // does for the owner.
  if (::geteuid() != 0)
    throw std::runtime_error("test server: a listener of another user needs root");
  state_->listenTcp(0, owner.uid);
  state_->start();
}

TestServer::TestServer(const UnixSocket& socket) : state_(std::make_unique<State>()) {
  state_->listenUnix(socket.path);
  state_->start();
}

TestServer::~TestServer() {
  state_->stop();
}

std::string TestServer::url() const {
  // Over a unix socket the client connects by path, so the host is only a placeholder and there is
  // no port.
  return state_->socketPath.empty() ? url("127.0.0.1") : "http://localhost";
}

std::string TestServer::url(std::string_view host) const {
  return fmt::format("{}://{}:{}", state_->scheme, host, state_->port);
}

int TestServer::port() const {
  return state_->port;
}

void TestServer::reply(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->standingReplies.insert_or_assign(scriptKey(method, path), std::move(reply));
}

void TestServer::replyOnce(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->onceReplies[scriptKey(method, path)].push_back(std::move(reply));
}

void TestServer::setFallback(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t TestServer::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

RecordedRequest TestServer::lastRequest() const {
  std::lock_guard lock(state_->mutex);
  if (state_->requests.empty()) throw std::runtime_error("test server: no request received");
  return state_->requests.back();
}

// Counts what is recorded since the last clearRequests(), not what arrives during the call: with
// two requests on record, waiting for two returns true at once. False means the timeout passed
// first.
bool TestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

int TestServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

void TestServer::refuseConnections(bool refuse) {
  if (!state_->socketPath.empty()) throw std::runtime_error("test server: refusing needs TCP");
  std::unique_lock lock(state_->mutex);
  state_->refusing = refuse;
  state_->wake();
  // Waiting releases the mutex, which followRefusal() needs to make the change. On return the
  // listening socket has really been closed or reopened, or the attempt to reopen it has failed.
  state_->changed.wait(lock, [&] { return state_->refused == refuse; });
  if (!state_->reopenError.empty()) throw std::runtime_error(state_->reopenError);
}

void TestServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  // Leaves connectionCount() and the scripted replies as they are.
  state_->requests.clear();
}

}  // namespace halvane::testing
