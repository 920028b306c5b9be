#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvane::testing {

// Where a child's standard output and error go: appended to or replacing a file.
enum class OutputFile { replace, append };

// Starts `args[0]` (a full path) with the arguments and the environment
// (NAME=VALUE entries; the test's own when empty), standard input from the
// null device and both output streams into the given files (they may be the
// same). Returns the child's pid; throws std::runtime_error when it cannot
// start.
pid_t spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& outPath, const std::string& errPath, OutputFile mode);

// Waits for the child at most `timeout` (0: just looks); its wait status when
// it ended (or can no longer be waited for: -1), nullopt while it still runs.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace halvane::testing
