#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/http_server.h"
#include "devserver/store.h"
#include "platform/base/error.h"

namespace halvane::devserver {

struct ServerOptions {
  std::string host = "127.0.0.1";
  // 0 takes any free port (see DevServer::port).
  int port = 8080;
  StoreOptions store;
  // Report kinds answered with 503 ("updates", "logs", "dependencies",
  // "system-info").
  std::vector<std::string> refusedReports;
  // Receives one line per request: method, path and status, never a token.
  // Empty: standard error, each line after the local date and time.
  std::function<void(std::string_view)> log;
};

// The dev server: the agent API and the admin API over one state file.
class DevServer {
 public:
  // Opens the state file and binds the listening socket. Fails when the
  // state cannot be loaded or saved, or the address cannot be bound.
  static Result<std::unique_ptr<DevServer>> open(ServerOptions options);

  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // The port the server listens on.
  int port() const { return port_; }

  // Serves requests on a thread pool until stop() is called.
  void run();

  // Makes run() return; safe to call from another thread, also before run().
  void stop();

 private:
  DevServer() = default;

  std::unique_ptr<Store> store_;
  HttpServer http_;
  int port_ = 0;
  // httplib ignores a stop() that comes before its loop has started; these
  // close that gap.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> runStarted_{false};
  std::atomic<bool> runFinished_{false};
};

}  // namespace halvane::devserver
