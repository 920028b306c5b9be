/*
 * Points a descriptor at an unlinked temporary file and keeps a duplicate of its old target, which
 * the destructor puts back. text() flushes stdio and rereads that file from its start.
 */
#include "support/captured_fd.h"

#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace halvane::testing {

CapturedFd::CapturedFd(int fd) : fd_(fd) {
  char name[] = "/tmp/halvane-fd-XXXXXX";
  file_ = mkostemp(name, O_CLOEXEC);
  if (file_ < 0) throw std::runtime_error("mkostemp failed");
  unlink(name);
  // Flush stdio first so earlier buffered text does not land in the capture.
  std::fflush(nullptr);
  saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || dup2(file_, fd_) < 0) throw std::runtime_error("cannot redirect descriptor");
}

CapturedFd::~CapturedFd() {
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  close(file_);
}

std::string CapturedFd::text() const {
  std::fflush(nullptr);
  std::string out;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // pread leaves the file offset, which fd_ shares with file_, where the writers need it.
    const ssize_t n = pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace halvane::testing
