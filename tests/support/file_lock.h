#pragma once

#include <string>

namespace halvane::testing {

// A write lock on a whole file, taken the way apt and dpkg take theirs (fcntl
// record locks, not flock), held by this process until released.
class FileLock {
 public:
  // Opens (creating it if need be) and locks the file; throws
  // std::runtime_error when the lock cannot be had.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Lets the lock go (also done by the destructor).
  void release();

 private:
  int fd_ = -1;
};

}  // namespace halvane::testing
