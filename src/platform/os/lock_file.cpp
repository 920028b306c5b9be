#include "platform/os/lock_file.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "platform/os/file.h"

namespace halvane {
namespace {

LockAttempt failed(Error error) {
  LockAttempt attempt;
  attempt.error = std::move(error);
  return attempt;
}

LockAttempt failed(const std::string& path, int error) {
  return failed(osError("lock", path, error));
}

// The process id the holder wrote; 0 when the file holds none (yet).
pid_t claimedHolder(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  std::string_view text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

// Whether one of the process's descriptors is the file and holds a write
// lock of fcntl's on it: the kernel lists such locks with the descriptor
// ("lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:1234 0 EOF").
bool holdsWriteLock(pid_t pid, const struct stat& file) {
  auto descriptors = listDirectory(fmt::format("/proc/{}/fd", pid));
  if (!descriptors) return false;
  for (const std::string& fd : *descriptors) {
    struct stat st {};
    if (::stat(fmt::format("/proc/{}/fd/{}", pid, fd).c_str(), &st) != 0) continue;
    if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    auto info = readFile(fmt::format("/proc/{}/fdinfo/{}", pid, fd));
    if (!info) continue;
    text::LineReader lines(*info);
    while (const auto line = lines.next()) {
      if (line->starts_with("lock:") && text::contains(*line, " WRITE ") &&
          !text::contains(*line, "FLOCK")) {
        return true;
      }
    }
  }
  return false;
}

// The holder the file names, when it really holds the lock; 0 otherwise.
pid_t verifiedHolder(int fd) {
  const pid_t claimed = claimedHolder(fd);
  struct stat file {};
  if (claimed == 0 || ::fstat(fd, &file) != 0) return 0;
  return holdsWriteLock(claimed, file) ? claimed : 0;
}

// Why the file cannot serve as the lock, if it cannot: it must be a regular
// file that no one but its owner may open (made so when it was not: left
// open to others, it would let them hold the lock).
std::optional<Error> unfitForLock(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osError("lock", path, errno);
  if (!S_ISREG(st.st_mode)) return Error{fmt::format("lock {}: not a regular file", path)};
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    return osError("lock", path, errno);
  }
  return std::nullopt;
}

int lockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // from the start, l_len 0: to the end, however long
  int rc;
  do {
    // On its own open file description: closing another descriptor of the
    // file, or taking it again in this process, never undoes it.
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

LockAttempt LockFile::take(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(path, errno);

  LockAttempt attempt;
  if (std::optional<Error> unfit = unfitForLock(fd, path)) {
    attempt = failed(std::move(*unfit));
  } else if (lockWholeFile(fd) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      attempt.busy = true;
      attempt.holder = verifiedHolder(fd);
    } else {
      attempt = failed(path, errno);
    }
  } else {
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      attempt = failed(path, errno);
    } else {
      attempt.lock.emplace(LockFile(fd));
      return attempt;
    }
  }
  ::close(fd);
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
