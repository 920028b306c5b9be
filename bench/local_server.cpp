/*
 * Starts the server program as a child and learns its address from its log, since the port is
 * chosen only when it binds. The constructor does not throw when the start fails: it leaves url_
 * empty and the reason in failure_, so callers check before registering an agent. pid_ and
 * directory_ record how far the start got, and the destructor undoes just that much.
 */
#include "local_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "client/client.h"
#include "platform/os/file.h"

extern char** environ;

namespace halvane::bench {
namespace {

constexpr std::string_view kListening = "listening on ";

}  // namespace

LocalServer::LocalServer() {
  char pattern[] = "/tmp/halvane-bench-server-XXXXXX";
  // Replaces the X's in place, so the pattern must be a writable array.
  if (::mkdtemp(pattern) == nullptr) {
    failure_ = "cannot make a temporary directory";
    return;
  }
  directory_ = pattern;
  const std::string log = file("server.log");
  std::vector<std::string> args = {
      HALVANE_DEVSERVER_BINARY, "--listen",    "127.0.0.1:0", "--state",
      file("state.json"),       "--token-ttl", "86400"};
  std::vector<char*> argv;
  // These pointers lead into `args`, which must stay unchanged until the spawn.
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // A failed spawn leaves the value unspecified, and the destructor would signal whatever it
    // named.
    pid_ = -1;
    failure_ = std::string("cannot start ") + HALVANE_DEVSERVER_BINARY;
    return;
  }
  // The server names its address once it listens.
  for (int attempt = 0; attempt < 500 && url_.empty(); ++attempt) {
    // Tries for about 5 s (500 times 10 ms). Requiring the comma after the address keeps a
    // half-written line from giving a cut-off port.
    const std::string text = halvane::readFile(log).value_or("");
    const size_t at = text.find(kListening);
    const size_t end = text.find(',', at);
    if (at != std::string::npos && end != std::string::npos) {
      url_ = text.substr(at + kListening.size(), end - at - kListening.size());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (url_.empty())
    failure_ = "the local server did not start: " + halvane::readFile(log).value_or("");
}

LocalServer::~LocalServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting lets the server finish with its files before they are removed, and leaves no zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

Result<model::RegisterResponse> LocalServer::registerAgent() const {
  client::Client api(url_, "");
  return api.registerAgent(model::RegisterRequest{.hostname = "bench-host",
                                                  .osType = "linux",
                                                  .osVersion = "Debian GNU/Linux 12 (bookworm)",
                                                  .osArchitecture = "amd64",
                                                  .agentVersion = "0.1.14"});
}

}  // namespace halvane::bench
