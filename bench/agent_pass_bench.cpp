// One pass of the service loop against the bundled local server, as the
// agent makes it every few minutes on every host: the check-in with its
// metrics, an empty command list, no sleeping. The hourly system report is
// sent once before timing starts; the clock then stands still, so it is not
// due again. CPU time is the agent process's own; the metrics commands' CPU
// time (cat, df, uptime) is the counter commands_cpu_ms.

#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "local_server.h"
#include "platform/os/log.h"
#include "service/agent_loop.h"

namespace halvane::service {
namespace {

class FrozenClock : public Clock {
 public:
  explicit FrozenClock(Timestamp now) : now_(now) {}
  Timestamp now() const override { return now_; }

 private:
  Timestamp now_;
};

class NoScanner : public scanner::UpdateScanner {
 public:
  bool isAvailable() override { return false; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    return fail("not here");
  }
};

// The loop's log lines still get written, to the null device.
class SilencedStderr {
 public:
  SilencedStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~SilencedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  SilencedStderr(const SilencedStderr&) = delete;
  SilencedStderr& operator=(const SilencedStderr&) = delete;

 private:
  int saved_;
};

double childrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runPasses(benchmark::State& state, commands::MetricsSource metrics) {
  bench::LocalServer server;
  if (!server.failure().empty()) {
    state.SkipWithError(server.failure().c_str());
    return;
  }
  auto registered = server.registerAgent();
  if (!registered) {
    state.SkipWithError(registered.error().message.c_str());
    return;
  }
  config::Config cfg{.serverUrl = server.url(),
                     .agentId = registered->agentId,
                     .token = registered->token,
                     .refreshToken = registered->refreshToken,
                     .checkInInterval = 0};
  FrozenClock clock(systemClock().now());
  scanner::OwnedScanners scanners;
  scanners.apt = std::make_unique<NoScanner>();
  scanners.dnf = std::make_unique<NoScanner>();
  AgentLoop loop(cfg,
                 LoopEnvironment{.clock = &clock,
                                 .sleep = [](std::chrono::milliseconds) {},
                                 .randomBetween = [](int64_t low, int64_t) { return low; },
                                 .metrics = std::move(metrics),
                                 .configPath = server.file("config.json")},
                 std::move(scanners));
  {
    log::Capture first;
    loop.runPass();
    const std::string text = first.messages();
    if (text.find("✓ System information updated") == std::string::npos ||
        text.find("Check-in successful") == std::string::npos) {
      state.SkipWithError(("the first pass failed: " + text).c_str());
      return;
    }
  }
  SilencedStderr quiet;
  const double childrenBefore = childrenCpuSeconds();
  for (auto _ : state)
    loop.runPass();
  const double childrenMs = (childrenCpuSeconds() - childrenBefore) * 1e3;
  state.counters["commands_cpu_ms"] =
      benchmark::Counter(childrenMs / static_cast<double>(state.iterations()));
}

system::LightweightMetrics fixedMetrics() {
  return system::LightweightMetrics{.memoryPercent = 41.5,
                                    .memoryUsedGb = 6.6,
                                    .memoryTotalGb = 15.6,
                                    .diskUsedGb = 24.1,
                                    .diskTotalGb = 251.9,
                                    .diskPercent = 10,
                                    .uptime = "up 1 hour, 12 minutes"};
}

void BM_AgentPassHostMetrics(benchmark::State& state) {
  runPasses(state, commands::hostMetrics());
}
BENCHMARK(BM_AgentPassHostMetrics)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_AgentPassFixedMetrics(benchmark::State& state) {
  runPasses(state, [] { return Result<system::LightweightMetrics>(fixedMetrics()); });
}
BENCHMARK(BM_AgentPassFixedMetrics)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane::service
