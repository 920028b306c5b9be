#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvane::terminal {

// Writes text meant for the operator to standard output, unchanged (no line
// feed is added). Safe to call from several threads.
void write(std::string_view text);

template <class... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::format(format, std::forward<Args>(args)...));
}

// For tests: while an instance lives, terminal output goes into it instead of
// standard output. Instances nest; the newest one receives the output.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  friend void write(std::string_view text);

  Capture* previous_;
  std::string text_;
};

}  // namespace halvane::terminal
