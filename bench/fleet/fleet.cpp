#include "fleet/fleet.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fleet/fleet_server.h"
#include "platform/json/json.h"

namespace halvane::fleet {
namespace {

// "Name:   1234 kB" of /proc/PID/status, in KiB; -1 when absent.
long statusField(pid_t pid, std::string_view name) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      std::istringstream fields(line.substr(name.size() + 1));
      long kib = -1;
      fields >> kib;
      return kib;
    }
  }
  return -1;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

}  // namespace

Fleet::Fleet(const FleetOptions& options, std::chrono::system_clock::time_point gate) {
  const auto gateNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(gate.time_since_epoch()).count();
  members_.reserve(static_cast<size_t>(options.agents));
  for (int i = 0; i < options.agents; ++i) {
    Member member;
    member.box = std::make_unique<testing::AgentSandbox>();
    if (!options.agentBinary.empty()) member.box->useBinary(options.agentBinary);
    const json::Value config{{"server_url", options.serverUrl},
                             {"agent_id", FleetServer::agentId(i)},
                             {"token", fmt::format("token-{}", i)},
                             {"refresh_token", fmt::format("refresh-{}", i)},
                             {"check_in_interval", options.checkInInterval}};
    member.box->writeEtcFile("ostrelle/config.json", config.dump());
    // The preload with the divisor and the gate; with divisor 1 it only gates.
    const testing::AgentSandbox::Environment env{
        {"LD_PRELOAD", HALVANE_FAST_SLEEP_LIBRARY},
        {"HALVANE_TEST_SLEEP_DIVISOR", std::to_string(options.divisor)},
        {"HALVANE_TEST_SLEEP_GATE", std::to_string(gateNanos)},
        // No Docker Engine of this host is asked.
        {"DOCKER_HOST", "unix://" + member.box->root() + "/no-docker.sock"}};
    member.process = std::make_unique<testing::AgentSandbox::Process>(member.box->start({}, env));
    members_.push_back(std::move(member));
  }
}

Fleet::~Fleet() {
  stop();
}

int Fleet::running() {
  int alive = 0;
  for (Member& member : members_)
    alive += member.process && member.process->running() ? 1 : 0;
  return alive;
}

FleetMemory Fleet::memory() const {
  FleetMemory out;
  double privateTotal = 0;
  double residentTotal = 0;
  for (const Member& member : members_) {
    if (!member.process || member.process->pid() <= 0) continue;
    const long privateKib = statusField(member.process->pid(), "RssAnon");
    const long residentKib = statusField(member.process->pid(), "VmRSS");
    if (privateKib < 0 || residentKib < 0) continue;
    ++out.measured;
    privateTotal += static_cast<double>(privateKib);
    residentTotal += static_cast<double>(residentKib);
    out.mostPrivate = std::max(out.mostPrivate, privateKib);
  }
  if (out.measured > 0) {
    out.meanPrivate = privateTotal / out.measured;
    out.meanResident = residentTotal / out.measured;
  }
  return out;
}

Fleet::Mentions Fleet::mentions(const std::string& text) const {
  Mentions out;
  for (const Member& member : members_) {
    const std::string log = stopped_ || !member.process ? member.err : member.process->err();
    const size_t n = count(log, text);
    out.agents += n > 0 ? 1 : 0;
    out.times += static_cast<int>(n);
  }
  return out;
}

void Fleet::stop() {
  if (stopped_) return;
  stopped_ = true;
  // All at once: one after the other, the last would go on for a while.
  for (Member& member : members_) {
    if (member.process && member.process->pid() > 0) ::kill(member.process->pid(), SIGTERM);
  }
  for (Member& member : members_) {
    if (member.process) member.err = member.process->stop().err;
  }
}

}  // namespace halvane::fleet
