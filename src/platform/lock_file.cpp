/*
 * Takes an flock on a file without waiting and keeps it for as long as the descriptor stays open.
 * The lock comes first and the process id is written only under it, so a losing taker never alters
 * the file; it reads the winner's id instead. Moving a LockFile hands the descriptor on.
 */
#include "platform/lock_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

namespace halvane {
namespace {

LockAttempt failed(const std::string& path, int error) {
  LockAttempt attempt;
  attempt.error = Error{fmt::format("lock {}: {}", path, std::strerror(error))};
  return attempt;
}

// The process id the holder wrote; 0 when the file holds none (yet).
pid_t holderOf(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  std::string_view text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be a number: "12x" stops at the x and gives 0.
  return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

}  // namespace

LockAttempt LockFile::take(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(path, errno);

  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since the calls below may change errno.
    const int error = errno;
    LockAttempt attempt;
    if (error == EWOULDBLOCK) {
      attempt.busy = true;
      attempt.holder = holderOf(fd);
    } else {
      attempt = failed(path, error);
    }
    ::close(fd);
    return attempt;
  }

  const std::string pid = fmt::format("{}\n", ::getpid());
  // Emptied before writing: "678\n" over "12345\n" would otherwise leave "678\n5\n", which
  // holderOf reads as 0.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int error = errno;
    ::close(fd);
    return failed(path, error);
  }
  LockAttempt attempt;
  // The move leaves -1 in the temporary, so its destructor does not close the descriptor and drop
  // the lock.
  attempt.lock.emplace(LockFile(fd));
  return attempt;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace halvane
