#pragma once

#include <string>

#include <sys/types.h>

#include "model/records.h"
#include "platform/base/error.h"

namespace halvane::bench {

// The bundled local server (halvane-devserver) running as a child process on
// a free loopback port, with its state in a private temporary directory.
// Stopped and cleaned up on destruction.
class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // The base URL ("http://127.0.0.1:PORT"); empty when the server did not start.
  const std::string& url() const { return url_; }

  // Why the server is not running; empty when it is.
  const std::string& failure() const { return failure_; }

  // Registers a new agent through the API client.
  Result<model::RegisterResponse> registerAgent() const;

  // A path inside the server's temporary directory, for the caller's own files.
  std::string file(const std::string& name) const { return directory_ + "/" + name; }

 private:
  std::string directory_;
  std::string url_;
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace halvane::bench
