#pragma once

#include <chrono>
#include <cstdint>

namespace halvane::installer {

// A duration as reported in results: whole seconds, truncated toward zero.
inline int64_t wholeSeconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

// Measures an operation on the monotonic clock, from construction on.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}

  // Whole seconds elapsed since construction.
  int64_t elapsedSeconds() const { return wholeSeconds(std::chrono::steady_clock::now() - start_); }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace halvane::installer
