#include "support/docker_testbed.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "platform/os/file.h"
#include "platform/os/process.h"
#include "support/run_limits.h"

namespace halvane::testing {

namespace {

// Every script call ends in this time; the processes they start end by
// themselves after TESTBED_TTL seconds should a test program die first.
constexpr const char* kScriptLimit = "180";
constexpr const char* kTestbedTtl = "900";

std::string script(std::string_view name) {
  return fmt::format("{}/docker/{}", HALVANE_TESTBED_DIR, name);
}

void requireTools(const std::vector<std::pair<std::string, std::string>>& tools) {
  for (const auto& [tool, package] : tools) {
    if (!onPath(tool)) {
      throw std::runtime_error(fmt::format(
          "the Docker testbed needs {} (Debian package {}): run scripts/setup.sh", tool, package));
    }
  }
}

// Runs a command, bounded in time; its output when it succeeds.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  // timeout sends SIGTERM after 180 seconds and, with -k 10, SIGKILL ten seconds later if the
  // command is still there.
  std::vector<std::string> bounded = {"-k", "10", kScriptLimit, program};
  bounded.insert(bounded.end(), args.begin(), args.end());
  ProcessOutcome outcome =
      runProcess("timeout", bounded, Capture::stdoutAndStderr, testing::kTestRunLimits);
  if (!outcome.succeeded()) {
    throw std::runtime_error(fmt::format("{} {}: {}\n{}", program, text::join(args, " "),
                                         outcome.failure, outcome.output));
  }
  return outcome.output;
}

// A fresh directory with a short path: dockerd's socket lives in it.
std::string makeRoot() {
  std::string pattern = "/tmp/hdt.XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void removeRoot(const std::string& root) {
  // Errors are dropped because this runs in destructors and in catch blocks, where a throw would
  // end the program or hide the first error.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// A port free on both loopback addresses, as the kernel hands one out.
int freePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int v4 = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in `address` is 0, which lets the kernel choose a free one; getsockname then tells
    // which. If either call fails, port stays 0 and the attempt is not used.
    if (::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    // The same port is tried on ::1 while v4 still holds it on 127.0.0.1. Only EADDRINUSE counts
    // as taken, and errno is read before close can change it.
    int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    // A host without ::1 has nothing there to collide with.
    const bool v6Free = v6 < 0 ||
                        ::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 ||
                        errno != EADDRINUSE;
    ::close(v4);
    if (v6 >= 0) ::close(v6);
    if (port != 0 && v6Free) return port;
  }
  throw std::runtime_error("no free port for the registry");
}

std::map<std::string, std::string> readVariables(const std::string& path) {
  auto text = readFile(path);
  if (!text) throw std::runtime_error(text.error().message);
  std::map<std::string, std::string> variables;
  for (std::string_view line : text::scanLines(*text)) {
    // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives A the
    // value "b=c". Lines without one are skipped.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // A later line (a second push) wins, as when the shell reads the file.
    variables[std::string(line.substr(0, equals))] = line.substr(equals + 1);
  }
  return variables;
}

}  // namespace

TestbedRegistry::TestbedRegistry() {
  // Checked before anything is created, so a missing tool leaves nothing to clean up.
  requireTools({{"docker-registry", "docker-registry"},
                {"openssl", "openssl"},
                {"curl", "curl"},
                {"ss", "iproute2"},
                {"timeout", "coreutils"}});
  // Has to be set before registry.sh runs, as the processes started there take their life span
  // from it.
  env_.set("TESTBED_TTL", kTestbedTtl);
  root_ = makeRoot();
  directory_ = root_ + "/registry";
  // A constructor that throws gets no destructor call, so the catch block does the same work:
  // "down", then removing the root. A variable missing from registry.env makes at() throw and ends
  // up there too.
  try {
    run(script("registry.sh"), {"up", directory_, std::to_string(freePort())});
    auto variables = readVariables(directory_ + "/registry.env");
    host_ = variables.at("REGISTRY");
    caFile_ = variables.at("REGISTRY_CA");
  } catch (...) {
    (void)runProcess("timeout", {kScriptLimit, script("registry.sh"), "down", directory_},
                     Capture::stdoutAndStderr, testing::kTestRunLimits);
    removeRoot(root_);
    throw;
  }
}

// The script comes first because it is given the directory that removeRoot deletes. Its outcome is
// ignored, so the files go even when "down" fails.
TestbedRegistry::~TestbedRegistry() {
  (void)runProcess("timeout", {kScriptLimit, script("registry.sh"), "down", directory_},
                   Capture::stdoutAndStderr, testing::kTestRunLimits);
  removeRoot(root_);
}

std::map<std::string, std::string> TestbedRegistry::pushImages(bool update) {
  std::vector<std::string> args = {directory_, workDirectory()};
  if (update) args.push_back("update");
  run(script("push-images.sh"), args);
  // Read anew after each push, so an update returns the latest value of every variable.
  return readVariables(workDirectory() + "/digests.env");
}

TestbedEngine::TestbedEngine(const TestbedRegistry& registry) {
  // Comes before the tool check and makeRoot, so without root nothing is started or left behind.
  if (::geteuid() != 0) {
    throw std::runtime_error("the Docker testbed's dockerd needs root: run the tests as root");
  }
  requireTools({{"dockerd", "docker.io"},
                {"containerd", "containerd"},
                {"docker", "docker.io"},
                {"unshare", "util-linux"}});
  root_ = makeRoot();
  directory_ = root_ + "/engine";
  configDirectory_ = root_ + "/cli";
  try {
    run(script("dockerd.sh"), {"up", directory_, registry.directory()});
  } catch (...) {
    (void)runProcess("timeout", {kScriptLimit, script("dockerd.sh"), "down", directory_},
                     Capture::stdoutAndStderr, testing::kTestRunLimits);
    removeRoot(root_);
    throw;
  }
}

TestbedEngine::~TestbedEngine() {
  (void)runProcess("timeout", {kScriptLimit, script("dockerd.sh"), "down", directory_},
                   Capture::stdoutAndStderr, testing::kTestRunLimits);
  removeRoot(root_);
}

std::string TestbedEngine::docker(const std::vector<std::string>& args) {
  // The tool's own configuration stays in the testbed, not in ~/.docker.
  std::vector<std::string> command = {"run", directory_, "env", "DOCKER_CONFIG=" + configDirectory_,
                                      "docker"};
  command.insert(command.end(), args.begin(), args.end());
  // docker({"ps"}) becomes: dockerd.sh run DIRECTORY env DOCKER_CONFIG=... docker ps. It goes
  // through run(), so the 180 second limit holds for each docker command too.
  return run(script("dockerd.sh"), command);
}

}  // namespace halvane::testing
