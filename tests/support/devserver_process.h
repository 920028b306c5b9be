#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "support/temp_dir.h"

namespace halvane::testing {

// The built halvane-devserver as a child process on 127.0.0.1, with its state
// file in a directory of its own, driven through its own "queue" and "show"
// subcommands. Everything the server and those subcommands print is kept, so
// a test can look through it afterwards.
class DevServerProcess {
 public:
  struct Options {
    int64_t tokenTtlSeconds = 900;
    int64_t checkInInterval = 60;
    // Report kinds refused with 503 ("updates,logs"); none when empty.
    std::string refuseReports{};
  };

  // Starts the server on a free port. Throws std::runtime_error when it does
  // not come up within a few seconds.
  explicit DevServerProcess(Options options);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;

  // Stops the server (SIGTERM, SIGKILL after a few seconds) and waits for it.
  void stop();
  // Starts it again on the same port and state file. Throws as the constructor.
  void restart();
  // The same with other options, as a server that has been mended.
  void restart(Options options);
  bool running() const { return pid_ > 0; }

  // Queues a command through "halvane-devserver queue"; `params` are its
  // key=value arguments. Returns the queued command as the server echoed it;
  // throws std::runtime_error when the subcommand fails.
  nlohmann::json queue(const std::string& agentId, const std::string& type,
                       const std::vector<std::string>& params = {});

  // One agent's state as "halvane-devserver show AGENT_ID" prints it;
  // throws std::runtime_error when the subcommand fails.
  nlohmann::json show(const std::string& agentId);

  // The state file as the server saved it, tokens included; null when it
  // cannot be read or parsed (as while it is being replaced).
  nlohmann::json stateFile() const;

  // The server's standard error over all its runs.
  std::string log() const;
  // Everything the queue and show subcommands printed so far.
  const std::string& clientOutput() const { return clientOutput_; }

 private:
  void spawn(int port);
  std::string runClient(const std::vector<std::string>& args);

  Options options_;
  TempDir dir_;
  std::string statePath_;
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string clientOutput_;
};

}  // namespace halvane::testing
