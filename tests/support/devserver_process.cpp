#include "support/devserver_process.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <re2/re2.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/os/process.h"
#include "support/child_process.h"
#include "support/run_limits.h"

namespace halvane::testing {
namespace {

using std::chrono::steady_clock;

}  // namespace

DevServerProcess::DevServerProcess(Options options)
    : options_(options), statePath_(dir_.file("state.json")), logPath_(dir_.file("server.log")) {
  spawn(0);
}

DevServerProcess::~DevServerProcess() {
  stop();
}

std::string DevServerProcess::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void DevServerProcess::spawn(int port) {
  // The log is appended to over all runs. Searching only past its present size keeps the listening
  // line of an earlier run from being taken for the new one.
  const size_t logged = readWholeFile(logPath_).value_or("").size();
  std::vector<std::string> args = {HALVANE_DEVSERVER_BINARY,
                                   "--listen",
                                   "127.0.0.1:" + std::to_string(port),
                                   "--state",
                                   statePath_,
                                   "--token-ttl",
                                   std::to_string(options_.tokenTtlSeconds),
                                   "--check-in-interval",
                                   std::to_string(options_.checkInInterval)};
  if (!options_.refuseReports.empty()) {
    args.insert(args.end(), {"--refuse-reports", options_.refuseReports});
  }
  pid_ = spawnChild(args, {}, logPath_, logPath_, OutputFile::append);

  // The server names its port once it listens.
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  int found = 0;
  while (steady_clock::now() < deadline) {
    const std::string fresh = readWholeFile(logPath_).value_or("").substr(logged);
    if (RE2::PartialMatch(fresh, R"(listening on http://127\.0\.0\.1:(\d+))", &found)) {
      port_ = found;
      return;
    }
    // A status here means the child has been reaped, so its pid is forgotten before the throw and
    // stop() will not signal a number the system may have given to another process.
    if (waitForChild(pid_, std::chrono::milliseconds(0))) {
      pid_ = -1;
      throw std::runtime_error("halvane-devserver ended at start:\n" + fresh);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // When the constructor called spawn(), no destructor follows the throw, so the child has to be
  // ended here.
  stop();
  throw std::runtime_error("halvane-devserver did not start listening:\n" +
                           readWholeFile(logPath_).value_or(""));
}

void DevServerProcess::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitForChild(pid_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    waitForChild(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

void DevServerProcess::restart() {
  stop();
  // port_ still holds the port found at the last start, so url() stays the same for clients that
  // already have it.
  spawn(port_);
}

void DevServerProcess::restart(Options options) {
  options_ = std::move(options);
  restart();
}

std::string DevServerProcess::runClient(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--server", url(), "--state", statePath_});
  const ProcessOutcome run =
      runProcess(HALVANE_DEVSERVER_BINARY, all, Capture::stdoutAndStderr, testing::kTestRunLimits);
  clientOutput_ += run.output;
  if (!run.succeeded()) {
    throw std::runtime_error("halvane-devserver " + args.front() + " failed (" +
                             run.failure.message + "):\n" + run.output);
  }
  return run.output;
}

nlohmann::json DevServerProcess::queue(const std::string& agentId, const std::string& type,
                                       const std::vector<std::string>& params) {
  std::vector<std::string> args = {"queue", agentId, type};
  args.insert(args.end(), params.begin(), params.end());
  return nlohmann::json::parse(runClient(args));
}

nlohmann::json DevServerProcess::show(const std::string& agentId) {
  return nlohmann::json::parse(runClient({"show", agentId}));
}

nlohmann::json DevServerProcess::stateFile() const {
  // With exceptions off, bad JSON gives a discarded value instead of a throw; a missing file, read
  // as empty text, ends the same way.
  nlohmann::json state =
      nlohmann::json::parse(readWholeFile(statePath_).value_or(""), nullptr, false);
  return state.is_discarded() ? nlohmann::json() : state;
}

std::string DevServerProcess::log() const {
  return readWholeFile(logPath_).value_or("");
}

}  // namespace halvane::testing
