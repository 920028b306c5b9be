#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace halvane::log {

// How serious a line is: the caller says, never the words. Into the
// journal it is written as the line's syslog priority.
enum class Severity { error = 3, warning = 4, info = 6 };

// Writes one line to the process log (standard error): the local date and
// time as "YYYY/MM/DD hh:mm:ss ", the message, and a line feed unless the
// message already ends with one. An empty message gives the prefix alone.
// Control characters in the message (a line feed before its end included)
// are escaped (escapeControls), so no text can forge or split a line.
// Safe to call from several threads; each line is written whole.
//
// When standard error is the journal (JOURNAL_STREAM names it), which stamps
// lines itself, the line begins instead with the severity's syslog priority:
// "<3>" for errors, "<4>" for warnings, "<6>" for the rest.
void write(Severity severity, std::string_view message);

inline void error(std::string_view message) {
  write(Severity::error, message);
}
inline void warning(std::string_view message) {
  write(Severity::warning, message);
}
inline void info(std::string_view message) {
  write(Severity::info, message);
}

// The same with the message formatted by {fmt}.
template <class... Args>
requires(sizeof...(Args) > 0) void error(fmt::format_string<Args...> format, Args&&... args) {
  write(Severity::error, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
requires(sizeof...(Args) > 0) void warning(fmt::format_string<Args...> format, Args&&... args) {
  write(Severity::warning, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
requires(sizeof...(Args) > 0) void info(fmt::format_string<Args...> format, Args&&... args) {
  write(Severity::info, fmt::format(format, std::forward<Args>(args)...));
}

// Where a piece of work hands the lines it has to tell in the middle of its
// run (a scanner's or an installer's warnings) instead of writing them
// itself: the caller logs, prints or keeps them. One line each, without its
// line feed; log::write is one. An empty sink drops the lines.
using Sink = std::function<void(Severity severity, std::string_view line)>;

// Hands the line to `sink`, if there is one.
inline void tell(const Sink& sink, Severity severity, std::string_view line) {
  if (sink) sink(severity, line);
}

// Logs the message, an error to the journal, and ends the process with
// status 1.
[[noreturn]] void fatal(std::string_view message);

// Logs the message immediately followed by the error's text (no space: the
// message normally ends with a colon) and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message, const Error& error);

// For tests: while an instance lives, log lines go into it instead of
// standard error. Instances nest; the newest one receives the lines.
class Writer;

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything logged so far, prefixes included.
  std::string text() const;
  // The messages logged so far, each ending in a line feed, without the
  // date-time prefix.
  std::string messages() const;

 private:
  friend class Writer;

  Capture* previous_;
  std::string text_;
  std::string messages_;
};

}  // namespace halvane::log
