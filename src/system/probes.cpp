#include "system/probes.h"

#include "model/child_limits.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "system/os_release.h"
#include "system/parse.h"

namespace halvane::system {
namespace {

// The route lookup only asks the kernel which source address it would use;
// nothing is sent to this well-known public resolver.
constexpr const char* kRouteProbeAddress = "8.8.8.8";

std::optional<std::string> run(std::string_view program, const std::vector<std::string>& args) {
  auto output = runForOutput(program, args, model::limitsFor(model::ChildJob::hostProbe));
  if (!output) return std::nullopt;
  return std::move(*output);
}

// Blank output gives an empty string, not nullopt, so a default given with value_or replaces only
// a failed command.
std::optional<std::string> runTrimmed(std::string_view program,
                                      const std::vector<std::string>& args) {
  auto output = run(program, args);
  if (!output) return std::nullopt;
  return std::string(text::trimSpace(*output));
}

}  // namespace

std::string getHostname() {
  return runTrimmed("hostname", {}).value_or("");
}

// Each step is passed over in two cases: the command failed, or it succeeded but printed no
// address.
std::string getIpAddress() {
  if (const auto output = run("hostname", {"-I"})) {
    if (auto address = parseHostAddresses(*output)) return std::move(*address);
  }
  if (const auto output = run("ip", {"route", "get", kRouteProbeAddress})) {
    if (auto address = parseRouteSource(*output)) return std::move(*address);
  }
  return "127.0.0.1";
}

// A readable os-release file with neither PRETTY_NAME nor ID also leads on to lsb_release.
std::string getLinuxDistroInfo() {
  if (const auto osRelease = run("cat", {"/etc/os-release"})) {
    if (auto distro = parseDistroInfo(*osRelease)) return std::move(*distro);
  }
  return runTrimmed("lsb_release", {"-d", "-s"}).value_or("Linux");
}

std::string getMacOsInfo() {
  if (onPath("sw_vers")) {
    if (const auto version = runTrimmed("sw_vers", {"-productVersion"})) {
      return "macOS " + *version;
    }
  }
  return "macOS";
}

// Names match exactly and in lower case: "Linux" gives an empty string.
std::string getOsVersion(std::string_view osType) {
  if (osType == "linux") return getLinuxDistroInfo();
  if (osType == "windows") return "Windows";
  if (osType == "darwin") return getMacOsInfo();
  return "";
}

CpuInfo getCpuInfo() {
  // Read through cat, not opened directly, so a cat found first on PATH supplies the text; the
  // tests rely on this.
  const auto cpuinfo = run("cat", {"/proc/cpuinfo"});
  return cpuinfo ? parseCpuInfo(*cpuinfo) : CpuInfo{};
}

MemoryInfo getMemoryInfo() {
  const auto meminfo = run("cat", {"/proc/meminfo"});
  return meminfo ? parseMemInfo(*meminfo) : MemoryInfo{};
}

std::vector<DiskInfo> getDiskInfo() {
  // A df that is not on the search path fails to run: no separate look first,
  // which would search the path twice in every check-in.
  const auto output = run("df", {"-h", "--output=target,size,used,avail,pcent,source"});
  return output ? parseDiskUsage(*output) : std::vector<DiskInfo>{};
}

int64_t getProcessCount() {
  const auto output = run("ps", {"-e"});
  return output ? parseProcessCount(*output) : 0;
}

std::string getUptime() {
  return runTrimmed("uptime", {"-p"}).value_or("Unknown");
}

}  // namespace halvane::system
