/*
 * Sends text to standard output or standard error, or into a capture object while one is active.
 * write() picks the stream from a count of live diversions, writeData() keeps to standard output,
 * and both pass through writeTo() under one mutex. The colour decision stands apart: it takes no
 * lock and reads only its arguments and the environment.
 */
#include "platform/os/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace halvane::terminal {

namespace {

std::mutex& terminalMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by terminalMutex().
Capture* activeCapture = nullptr;
// A count, not a flag, so the end of an inner instance leaves the outer one's diversion in force.
int messagesDiverted = 0;

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// Declared a friend of Capture; callers hold terminalMutex().
void writeTo(int fd, std::string_view text) {
  if (activeCapture != nullptr) {
    (fd == STDOUT_FILENO ? activeCapture->text_ : activeCapture->errorText_) += text;
    return;
  }
  // Unbuffered, so it keeps its place among the output of child processes
  // that share the terminal.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write is carried on: after 4 of 10 bytes, the next round offers the other 6.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void write(std::string_view text) {
  const std::lock_guard lock(terminalMutex());
  writeTo(messagesDiverted > 0 ? STDERR_FILENO : STDOUT_FILENO, text);
}

void writeData(std::string_view text) {
  const std::lock_guard lock(terminalMutex());
  writeTo(STDOUT_FILENO, text);
}

MessagesToStandardError::MessagesToStandardError() {
  const std::lock_guard lock(terminalMutex());
  ++messagesDiverted;
}

MessagesToStandardError::~MessagesToStandardError() {
  const std::lock_guard lock(terminalMutex());
  --messagesDiverted;
}

std::optional<ColorChoice> parseColorChoice(std::string_view text) {
  if (text == "auto") return ColorChoice::automatic;
  if (text == "always") return ColorChoice::always;
  if (text == "never") return ColorChoice::never;
  return std::nullopt;
}

bool colorWanted(ColorChoice choice, bool isTerminal) {
  if (choice != ColorChoice::automatic) return choice == ColorChoice::always;
  if (isSet("NO_COLOR")) return false;
  // isSet() has ruled out null here, from which no string_view may be built.
  if (isSet("CLICOLOR_FORCE") && std::string_view(std::getenv("CLICOLOR_FORCE")) != "0") {
    return true;
  }
  const char* term = std::getenv("TERM");
  return isTerminal && !(term != nullptr && std::string_view(term) == "dumb");
}

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

Capture::Capture() {
  const std::lock_guard lock(terminalMutex());
  previous_ = activeCapture;
  activeCapture = this;
}

Capture::~Capture() {
  const std::lock_guard lock(terminalMutex());
  // Puts back what was active when this instance began, so instances must end in reverse order of
  // creation, as nested scopes do.
  activeCapture = previous_;
}

std::string Capture::text() const {
  const std::lock_guard lock(terminalMutex());
  // The copy is made under the lock, so other threads may go on appending afterwards.
  return text_;
}

std::string Capture::errorText() const {
  const std::lock_guard lock(terminalMutex());
  return errorText_;
}

}  // namespace halvane::terminal
