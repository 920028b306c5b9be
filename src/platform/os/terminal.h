#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvane::terminal {

// Writes a message meant for the operator, unchanged (no line feed is added):
// to standard output, or to standard error while a MessagesToStandardError
// lives. Safe to call from several threads.
void write(std::string_view text);

template <class... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::format(format, std::forward<Args>(args)...));
}

// Writes data for other programs (an export) to standard output, always.
void writeData(std::string_view text);

// While an instance lives, messages go to standard error, so that standard
// output carries the exported data alone. Instances nest.
class MessagesToStandardError {
 public:
  MessagesToStandardError();
  ~MessagesToStandardError();
  MessagesToStandardError(const MessagesToStandardError&) = delete;
  MessagesToStandardError& operator=(const MessagesToStandardError&) = delete;
};

// When the views are coloured: "auto" (when standard output is a terminal),
// "always" or "never".
enum class ColorChoice { automatic, always, never };

// The choice named by `text`; nullopt for any other text.
std::optional<ColorChoice> parseColorChoice(std::string_view text);

// Whether to colour, by the usual conventions: "always" and "never" decide
// alone; otherwise NO_COLOR (any non-empty value) turns colour off, then
// CLICOLOR_FORCE (set, not empty and not "0") turns it on, and else colour
// goes to a terminal (`isTerminal`) whose TERM is not "dumb".
bool colorWanted(ColorChoice choice, bool isTerminal);

// Whether standard output is a terminal.
bool standardOutputIsTerminal();

// For tests: while an instance lives, terminal output goes into it instead of
// standard output and standard error. Instances nest; the newest one
// receives the output.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Everything written so far that standard output would have received.
  std::string text() const;
  // Everything written so far that standard error would have received.
  std::string errorText() const;

 private:
  friend void writeTo(int fd, std::string_view text);

  Capture* previous_;
  std::string text_;
  std::string errorText_;
};

}  // namespace halvane::terminal
