#pragma once

// An exclusive lock on a file (flock), held while the LockFile lives, so that
// only one process at a time does what the lock guards. The file holds the
// holder's process id, so that the next one can name it.

#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/error.h"

namespace halvane {

struct LockAttempt;

class LockFile {
 public:
  // Takes the lock on `path` without waiting: makes the file (mode 0644 less
  // the file-creation mask) when missing and writes this process's id into
  // it. The directory must exist; a symbolic link is refused. Errors:
  // "lock PATH: " and the cause.
  static LockAttempt take(const std::string& path);

  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

// What trying to take a lock came to: taken, held by another process, or an
// error.
struct LockAttempt {
  std::optional<LockFile> lock;  // set when taken
  bool busy = false;             // another process holds it
  pid_t holder = 0;              // then its process id, 0 when it wrote none
  std::optional<Error> error;    // the file could not be made, opened or locked
};

}  // namespace halvane
