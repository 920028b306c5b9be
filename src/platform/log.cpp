#include "platform/log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include "platform/quote.h"

namespace halvane::log {

namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// The capture receiving lines, if any; guarded by logMutex().
Capture* activeCapture = nullptr;

std::string timePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, length);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken log
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void line(std::string_view message) {
  std::string text = timePrefix();
  const size_t prefixLength = text.size();
  // One message is one line, whatever the texts from outside in it hold.
  if (message.ends_with('\n')) message.remove_suffix(1);
  text += escapeControls(message);
  text += '\n';

  const std::lock_guard lock(logMutex());
  if (activeCapture != nullptr) {
    activeCapture->text_ += text;
    activeCapture->messages_.append(text, prefixLength);
    return;
  }
  // The whole line in one write, so lines from several threads never mix.
  writeAll(STDERR_FILENO, text);
}

void fatal(std::string_view message) {
  line(message);
  std::exit(1);
}

void fatal(std::string_view message, const Error& error) {
  std::string text(message);
  text += error.message;
  fatal(text);
}

Capture::Capture() {
  const std::lock_guard lock(logMutex());
  previous_ = activeCapture;
  activeCapture = this;
}

Capture::~Capture() {
  const std::lock_guard lock(logMutex());
  activeCapture = previous_;
}

std::string Capture::text() const {
  const std::lock_guard lock(logMutex());
  return text_;
}

std::string Capture::messages() const {
  const std::lock_guard lock(logMutex());
  return messages_;
}

}  // namespace halvane::log
