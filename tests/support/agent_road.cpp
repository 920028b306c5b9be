#include "support/agent_road.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/testbed.h"

namespace halvane::testing {
namespace {

// The host commands behind the check-in metrics and the host inventory.
constexpr const char* kHostProbes[] = {"hostname", "ip", "cat",   "lsb_release",
                                       "df",       "ps", "uptime"};

// What the package tools need to find dpkg and its helpers.
constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Looks in fixed directories, not in PATH, so the answer is the real tool even with stubs in
// place.
std::optional<std::string> hostTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// For /usr/bin/apt this gives: PATH=/usr/sbin:/usr/bin:/sbin:/bin exec /usr/bin/apt "$@". The exec
// makes the tool's exit status and signals its own, and the quotes keep arguments with spaces
// whole.
std::string passThrough(const std::string& tool) {
  return std::string("PATH=") + kSystemPath + " exec " + tool + " \"$@\"";
}

// Empty text is left out because find("") matches at position 0, which would fail the search in
// TearDown. A missing key arrives as null and is dropped too.
void addSecret(std::set<std::string>& secrets, const nlohmann::json& value) {
  if (value.is_string() && !value.get<std::string>().empty()) secrets.insert(value);
}

}  // namespace

// Goes on behind each match, so "aa" occurs twice in "aaaa". The needle must not be empty, or the
// search would never move on.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A constructor cannot use ASSERT, so a failure to raise the bed is kept as text for SetUp to
// check.
AgentRoad::AgentRoad()
    : bedError_(testbedUp("apt/apt-testbed.sh", bed_.file("apt"))),
      stubs_(StubTools::OtherTools::hide) {
  box_.shortenSleeps(kSleepDivisor);
}

void AgentRoad::SetUp() {
  ASSERT_EQ(bedError_, "");
  for (const char* probe : kHostProbes) {
    if (const auto tool = hostTool(probe)) stubs_.add(probe, passThrough(*tool));
  }
  for (const char* tool : {"apt", "apt-get", "apt-config", "dpkg-query"}) {
    const auto real = hostTool(tool);
    ASSERT_TRUE(real.has_value()) << tool;
    stubs_.add(tool, passThrough(*real));
  }
  stubs_.add("sudo", "exec \"$@\"");
}

void AgentRoad::TearDown() {
  // Stopped first, so that the output searched below is complete.
  if (agent_) {
    const AgentSandbox::Outcome outcome = agent_->stop();
    agentOutput_ += outcome.out + outcome.err;
    agent_.reset();
  }
  rememberSecrets();
  const std::string serverLog = server_ ? server_->log() : "";
  const std::string clientOutput = server_ ? server_->clientOutput() : "";
  // With no token gathered, the loop below would pass without having checked anything.
  EXPECT_FALSE(secrets_.empty()) << "no token was seen";
  for (const std::string& secret : secrets_) {
    EXPECT_EQ(agentOutput_.find(secret), std::string::npos) << "the agent printed a token";
    EXPECT_EQ(serverLog.find(secret), std::string::npos) << "the server logged a token";
    EXPECT_EQ(clientOutput.find(secret), std::string::npos) << "queue or show printed a token";
  }
}

void AgentRoad::startServer(DevServerProcess::Options options) {
  server_ = std::make_unique<DevServerProcess>(options);
}

std::string AgentRoad::registerAgent() {
  const AgentSandbox::Outcome run = box_.run({"-register", "-server", server_->url()});
  agentOutput_ += run.out + run.err;
  EXPECT_TRUE(run.exited && run.exitStatus == 0) << run.err;
  const nlohmann::json config = agentConfig();
  // ADD_FAILURE with a return, because ASSERT works only in functions that return void.
  if (!config.is_object() || !config["agent_id"].is_string()) {
    ADD_FAILURE() << "no configuration after registering:\n" << run.out << run.err;
    return "";
  }
  agentId_ = config["agent_id"];
  EXPECT_NE(run.out.find("📋 Agent ID: " + agentId_ + "\n"), std::string::npos) << run.out;
  rememberSecrets();
  return agentId_;
}

void AgentRoad::startAgent() {
  // dpkg-query finds the bed's database through apt-config, as apt-get does.
  agent_.emplace(box_.start({}, {{"APT_CONFIG", bed_.file("apt/apt.conf")},
                                 {"DPKG_ADMINDIR", std::nullopt},
                                 {"DOCKER_HOST", "unix://" + bed_.file("no-docker.sock")}}));
}

AgentSandbox::Outcome AgentRoad::runLocalCommand(const std::vector<std::string>& args) {
  const AgentSandbox::Outcome run = box_.run(args);
  agentOutput_ += run.out + run.err;
  return run;
}

AgentSandbox::Outcome AgentRoad::stopAgent() {
  AgentSandbox::Outcome outcome = agent_->stop();
  // Collected before the reset discards the process; agent() must not be used afterwards.
  agentOutput_ += outcome.out + outcome.err;
  agent_.reset();
  return outcome;
}

nlohmann::json AgentRoad::agentConfig() const {
  const auto text = box_.readEtcFile("ostrelle/config.json");
  if (!text) return nullptr;
  // Parsing without exceptions turns broken text into a discarded value, which becomes null below.
  nlohmann::json config = nlohmann::json::parse(*text, nullptr, false);
  return config.is_discarded() ? nlohmann::json() : config;
}

nlohmann::json AgentRoad::waitForServer(const std::function<bool(const nlohmann::json&)>& done,
                                        std::chrono::milliseconds timeout,
                                        const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  nlohmann::json state;
  while (true) {
    // Gathered on every turn, since a renewal may replace a token before the test ends.
    rememberSecrets();
    state = server_->show(agentId_);
    // Checked before the deadline, so even a zero timeout gets one look.
    if (done(state)) return state;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "timed out waiting for " << what << "\nserver state:\n"
                << state.dump(2) << "\nagent log:\n"
                << (agent_ ? agent_->err() : "");
  return state;
}

void AgentRoad::rememberSecrets() {
  if (server_) {
    const nlohmann::json state = server_->stateFile();
    if (state.is_object()) {
      addSecret(secrets_, state.value("admin_token", nlohmann::json()));
      const nlohmann::json agents = state.value("agents", nlohmann::json::object());
      for (const auto& [id, agent] : agents.items()) {
        addSecret(secrets_, agent.value("access_token", nlohmann::json()));
        addSecret(secrets_, agent.value("refresh_token", nlohmann::json()));
      }
    }
  }
  const nlohmann::json config = agentConfig();
  if (config.is_object()) {
    addSecret(secrets_, config.value("token", nlohmann::json()));
    addSecret(secrets_, config.value("refresh_token", nlohmann::json()));
  }
}

std::vector<std::string> AgentRoad::privilegedCalls() const {
  std::vector<std::string> calls;
  for (const std::string& call : stubs_.callLines()) {
    if (!call.starts_with("sudo ")) continue;
    std::string command = call.substr(5);
    // From "/usr/bin/apt-get update" the space is at 16 and the last slash before it at 8, which
    // leaves "apt-get update". Slashes in later arguments are not touched.
    const size_t end = command.find(' ');
    const size_t slash = command.rfind('/', end);
    if (slash != std::string::npos) command.erase(0, slash + 1);
    calls.push_back(command);
  }
  return calls;
}

bool AgentRoad::installedOnBed(const std::string& package, const std::string& version) const {
  const auto status = readWholeFile(bed_.file("apt/root/var/lib/dpkg/status"));
  if (!status) return false;
  std::istringstream in(*status);
  // Holds the lines of one package's paragraph. Whole lines are compared, so version 1.1 does not
  // match 1.10, and the order of the fields does not matter.
  std::set<std::string> entry;
  auto matches = [&] {
    return entry.contains("Package: " + package) && entry.contains("Version: " + version) &&
           entry.contains("Status: install ok installed");
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (matches()) return true;
      entry.clear();
    } else {
      entry.insert(line);
    }
  }
  // The last paragraph may end without a blank line after it.
  return matches();
}

}  // namespace halvane::testing
