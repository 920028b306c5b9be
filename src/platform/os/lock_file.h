#pragma once

// An exclusive lock on a file, held while the LockFile lives, so that only
// one process at a time does what the lock guards. It is a write lock on the
// whole file (fcntl, on an open file description of its own), which only a
// descriptor opened for writing can take; the file is kept at mode 0600, so
// that no other user can open it so, nor hold a lock on it of any kind. (A
// flock, which a read-only descriptor can take, does not stand in its way.)
// The file holds the holder's process id, so that the next one can name it.

#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/base/error.h"

namespace halvane {

struct LockAttempt;

class LockFile {
 public:
  // Takes the lock on `path` without waiting: makes the file (mode 0600)
  // when missing, takes every permission of group and others away from an
  // existing one, and writes this process's id into it. The directory must
  // exist; a symbolic link, or anything else but a regular file, is refused.
  // Errors: "lock PATH: " and the cause.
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
  bool busy = false;             // another process (or descriptor) holds it
  // Then the holder's process id, when that is verified: the process the
  // file names is alive and holds a write lock on this very file. 0: held by
  // an unknown process.
  pid_t holder = 0;
  std::optional<Error> error;  // the file could not be made, opened or locked
};

}  // namespace halvane
