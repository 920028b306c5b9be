#pragma once

// The lock the service loop holds while it runs, and -register while it
// replaces the identity: a host runs one loop at a time, and the identity
// has one writer.

#include <string>

#include "platform/os/lock_file.h"

namespace halvane::service {

// Takes the lock at `path` without waiting, making its directory (0755) when
// missing. As root, a place where someone else could swap the file is
// refused (checkFileLocation).
LockAttempt takeAgentLock(const std::string& path);

// Why a second loop may not run, for a lock another process holds: "Another
// agent loop is already running on this host (process N, lock PATH)", or,
// when the holder cannot be verified, "The lock PATH that keeps a second
// agent loop out is held by an unknown process".
std::string lockHeldMessage(const LockAttempt& attempt, const std::string& path);

}  // namespace halvane::service
