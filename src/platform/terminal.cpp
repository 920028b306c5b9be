#include "platform/terminal.h"

#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace halvane::terminal {

namespace {

// Built on first use, so output from another file's static initialiser also finds a ready mutex.
std::mutex& terminalMutex() {
  static std::mutex mutex;
  return mutex;
}

// The capture receiving output, if any; guarded by terminalMutex().
Capture* activeCapture = nullptr;

}  // namespace

void write(std::string_view text) {
  const std::lock_guard lock(terminalMutex());
  if (activeCapture != nullptr) {
    activeCapture->text_ += text;
    return;
  }
  // Unbuffered, so it keeps its place among the output of child processes
  // that share the terminal.
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

Capture::Capture() {
  const std::lock_guard lock(terminalMutex());
  previous_ = activeCapture;
  activeCapture = this;
}

// Captures must end in the reverse order of their creation, as nested scopes do, or previous_ puts
// back the wrong one.
Capture::~Capture() {
  const std::lock_guard lock(terminalMutex());
  activeCapture = previous_;
}

std::string Capture::text() const {
  // The copy is made under the lock, as another thread may be appending.
  const std::lock_guard lock(terminalMutex());
  return text_;
}

}  // namespace halvane::terminal
