/*
 * Holds an exclusive fcntl lock on a file until release() or destruction.
 */
#include "support/file_lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace halvane::testing {

FileLock::FileLock(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  // l_len stays 0, which covers the file to its end, however far it grows.
  lock.l_whence = SEEK_SET;
  // F_SETLK fails at once instead of waiting for another process's lock.
  if (::fcntl(fd_, F_SETLK, &lock) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error("lock " + path + ": " + std::strerror(error));
  }
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Closing the descriptor drops the process's locks on the file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace halvane::testing
