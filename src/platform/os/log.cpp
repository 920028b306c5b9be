#include "platform/os/log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/quote.h"

namespace halvane::log {

namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// The capture receiving lines, if any; guarded by logMutex().
Capture* activeCapture = nullptr;

// Standard error is the journal when JOURNAL_STREAM, which systemd sets to
// "DEVICE:INODE" of the stream it connected, names the very file descriptor
// 2 has; a child that inherited the variable but writes elsewhere does not
// count.
bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long device = std::strtoull(stream, &end, 10);
  if (errno != 0 || end == stream || *end != ':') return false;
  const char* inodeText = end + 1;
  const unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (errno != 0 || end == inodeText || *end != '\0') return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

// For the journal, which stamps every line itself: the priority in front of
// the (one) line.
std::string journalLine(std::string_view line, Severity severity) {
  return fmt::format("<{}>{}", static_cast<int>(severity), line);
}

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

// Writes each line, to the capture when there is one; a friend of Capture.
class Writer {
 public:
  static void writeLine(std::string_view message, Severity severity);
};

void Writer::writeLine(std::string_view message, Severity severity) {
  // One message is one line, whatever the texts from outside in it hold.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string body = escapeControls(message);
  body += '\n';
  const std::string text =
      standardErrorIsJournal() ? journalLine(body, severity) : timePrefix() + body;

  const std::lock_guard lock(logMutex());
  if (activeCapture != nullptr) {
    activeCapture->text_ += text;
    activeCapture->messages_ += body;
    return;
  }
  // The whole line in one write, so lines from several threads never mix.
  writeAll(STDERR_FILENO, text);
}

void write(Severity severity, std::string_view message) {
  Writer::writeLine(message, severity);
}

void fatal(std::string_view message) {
  Writer::writeLine(message, Severity::error);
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
