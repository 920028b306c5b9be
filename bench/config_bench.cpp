// Saving and loading the configuration file: every heartbeat command, token
// renewal and expired rapid-polling period writes it whole, crash-safely.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "config/config.h"

namespace halvane::config {
namespace {

// A private directory for the benchmark's file, removed afterwards.
class ScratchDirectory {
 public:
  // mkdtemp fills in the X's of the pattern in place, so the name is copied only after it
  // succeeds. On failure path_ stays empty, which ok() reports and the destructor takes as nothing
  // to remove.
  ScratchDirectory() {
    char pattern[] = "/tmp/halvane-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    // With an error code, a failed removal is dropped instead of thrown, which would end the
    // process from a destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // With an empty path_ this gives a file directly under the root, so both benchmarks test ok()
  // before they touch the path.
  std::string file(const char* name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

Config registeredConfig() {
  return Config{.serverUrl = "https://updates.example.com",
                .agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value(),
                .token = std::string(64, 'a'),
                .refreshToken = std::string(64, 'b'),
                .checkInInterval = 300,
                .rapidPollingEnabled = true,
                .rapidPollingUntil = Timestamp::fromUnix(1740824130, 0, 3600)};
}

void BM_ConfigSave(benchmark::State& state) {
  ScratchDirectory dir;
  const std::string path = dir.file("config.json");
  const Config cfg = registeredConfig();
  for (auto _ : state) {
    // SkipWithError doesn't leave the loop by itself, hence the break.
    if (!dir.ok() || !cfg.save(path)) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMicrosecond);

void BM_ConfigLoad(benchmark::State& state) {
  ScratchDirectory dir;
  const std::string path = dir.file("config.json");
  // Saved once, outside the timing. After an error here the loop below runs no iterations, so no
  // return is needed.
  if (!dir.ok() || !registeredConfig().save(path)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = Config::load(path);
    if (!loaded || !loaded->isRegistered()) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_ConfigLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane::config
