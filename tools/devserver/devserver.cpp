/*
 * Builds the server in open(): load the store, register both APIs and the handlers, then bind the
 * socket, so that no request can arrive before its route exists. Serving starts only in run(),
 * which blocks its caller. stop() works with run() through three atomic flags, which cover a stop
 * that comes before, during or after the start of the listening loop.
 */
#include "devserver/devserver.h"

#include <cstdio>
#include <thread>

#include "devserver/api.h"
#include "devserver/http_reply.h"

namespace halvane::devserver {
namespace {

// The largest request body accepted; the agent's reports are far smaller.
constexpr size_t kMaxBody = size_t{16} * 1024 * 1024;

void logToStderr(std::string_view message) {
  const CivilTime t = systemClock().now().civil();
  // The line is built whole and written with one call, so that lines from several request threads
  // do not mix.
  const std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", t.year, t.month,
                                       t.day, t.hour, t.minute, t.second, message);
  // Nowhere to report a failed write to standard error.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// A decoded path may hold control characters; they must not break the log line.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // be replaced too.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<DevServer>> DevServer::open(ServerOptions options) {
  auto store = Store::open(options.store);
  if (!store) return std::unexpected(store.error());
  std::unique_ptr<DevServer> server(new DevServer());
  server->store_ = std::move(*store);

  HttpServer& http = server->http_;
  addAgentApi(http, *server->store_, options.refusedReports);
  addAdminApi(http, *server->store_);
  http.set_payload_max_length(kMaxBody);
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        // A body that is already there, such as the message set by answerError, is kept; only bare
        // error statuses get the general text.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        response.set_content(describeStatus(response.status), "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
        answerError(response, ApiError{500, "internal error"});
      });
  auto log = options.log ? options.log : logToStderr;
  http.set_logger([log](const httplib::Request& request, const httplib::Response& response) {
    // The path only: tokens travel in headers and bodies, which are never logged.
    log(fmt::format("{} {} {}", HttpServer::originalMethod(request), printable(request.path),
                    response.status));
  });

  if (options.port == 0) {
    // With port 0 the system picks the port, and the call returns it, or a negative number on
    // failure.
    server->port_ = http.bind_to_any_port(options.host);
    if (server->port_ < 0) return fail("cannot listen on {} (any port)", options.host);
  } else {
    if (!http.bind_to_port(options.host, options.port)) {
      return fail("cannot listen on {}:{} (address in use or not available)", options.host,
                  options.port);
    }
    server->port_ = options.port;
  }
  return server;
}

DevServer::~DevServer() {
  stop();
}

void DevServer::run() {
  runStarted_ = true;
  // runStarted_ is set before stopRequested_ is read, and stop() does the reverse. Whichever way
  // the two threads interleave, at least one sees the other's flag, so a stop is not lost.
  if (!stopRequested_) http_.listen_after_bind();
  runFinished_ = true;
}

void DevServer::stop() {
  stopRequested_ = true;
  if (!runStarted_) return;
  // run() has begun but its loop may not be up yet. runFinished_ ends the wait when run() skipped
  // listening or has already returned.
  while (!http_.is_running() && !runFinished_)
    std::this_thread::yield();
  http_.stop();
}

}  // namespace halvane::devserver
