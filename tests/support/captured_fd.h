#pragma once

#include <string>

namespace halvane::testing {

// Sends a descriptor of this process (standard output or standard error, say)
// into a temporary file while the instance lives, so a test can read what
// was written to it, also by child processes that inherit it.
class CapturedFd {
 public:
  explicit CapturedFd(int fd);
  ~CapturedFd();
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

  // Everything written to the descriptor so far.
  std::string text() const;

 private:
  int fd_;
  int saved_;
  int file_;
};

}  // namespace halvane::testing
