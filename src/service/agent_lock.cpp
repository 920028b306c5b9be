/*
 * Makes the lock's directory, checks the place of the file and then takes the lock; a failure in
 * one of the first two steps is returned in the attempt before the lock is tried. Also words the
 * message for a lock that is held.
 */
#include "service/agent_lock.h"

#include <fmt/format.h>

#include "platform/os/file.h"

namespace halvane::service {

LockAttempt takeAgentLock(const std::string& path) {
  LockAttempt attempt;
  const size_t slash = path.find_last_of('/');
  // A bare file name or a file directly under / (slash at 0) has no directory to make.
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeDirectories(path.substr(0, slash), 0755); !made) {
      attempt.error = made.error();
      return attempt;
    }
  }
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    attempt.error = trusted.error();
    return attempt;
  }
  return LockFile::take(path);
}

std::string lockHeldMessage(const LockAttempt& attempt, const std::string& path) {
  if (attempt.holder > 0) {
    return fmt::format("Another agent loop is already running on this host (process {}, lock {})",
                       attempt.holder, path);
  }
  return fmt::format("The lock {} that keeps a second agent loop out is held by an unknown process",
                     path);
}

}  // namespace halvane::service
