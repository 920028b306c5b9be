// halvane-devserver: a local stand-in for the update-management server, for
// running and testing the agent without one.

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <signal.h>

#include "devserver/admin_client.h"
#include "devserver/devserver.h"
#include "devserver/options.h"

namespace {

using namespace halvane;
using namespace halvane::devserver;

// Looks at the text only, without a name lookup. The result decides just whether serve() prints
// its warning.
bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

int serve(const Options& options) {
  if (!isLoopback(options.host)) {
    fmt::print(stderr,
               "halvane-devserver: warning: listening on {}, which other hosts can reach; "
               "this server has no TLS and is meant for local testing\n",
               options.host);
  }
  // Handled by a thread of our own so that the server can stop cleanly.
  sigset_t signals;
  // Blocked before the server is opened and any thread is started, because new threads inherit the
  // mask. A thread that left these signals unblocked could take one and end the process at once,
  // before sigwait() sees it.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ServerOptions serverOptions{
      .host = options.host,
      .port = options.port,
      .store = StoreOptions{.statePath = options.statePath,
                            .tokenLifetime = std::chrono::seconds(options.tokenTtlSeconds),
                            .checkInInterval = options.checkInInterval},
      .refusedReports = options.refusedReports,
  };
  auto server = DevServer::open(std::move(serverOptions));
  if (!server) {
    fmt::print(stderr, "halvane-devserver: {}\n", server.error().message);
    return 1;
  }
  // An IPv6 host is put in brackets so that its colons stay apart from the port. The port comes
  // from the server, since the option may be 0.
  fmt::print(stderr, "halvane-devserver: listening on http://{}:{}, state in {}\n",
             options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]",
             (*server)->port(), options.statePath);
  // run() keeps the main thread busy, so this one waits for the signal and calls stop(), which
  // makes run() return.
  std::thread([&signals, s = server->get()] {
    int received = 0;
    sigwait(&signals, &received);
    s->stop();
  }).detach();
  (*server)->run();
  fmt::print(stderr, "halvane-devserver: stopped\n");
  return 0;
}

int printResult(const Result<std::string>& result) {
  if (!result) {
    fmt::print(stderr, "halvane-devserver: {}\n", result.error().message);
    return 1;
  }
  // Printed as it is, with no line break added.
  fmt::print("{}", *result);
  return 0;
}

}  // namespace

// Exit status 2 means the command line was wrong, 1 that the command itself failed, and 0 success
// or help.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parseOptions(args);
  if (!options) {
    fmt::print(stderr, "halvane-devserver: {}\n\n{}", options.error().message, usage());
    return 2;
  }
  switch (options->mode) {
    case Mode::help:
      fmt::print("{}", usage());
      return 0;
    case Mode::serve:
      return serve(*options);
    case Mode::queue:
      return printResult(queueThroughServer(*options));
    case Mode::show:
      return printResult(showThroughServer(*options));
  }
  return 1;
}
