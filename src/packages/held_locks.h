#pragma once

// The locks that apt-get and dnf say another process holds, as their output
// names them.

#include <optional>
#include <string>
#include <string_view>

namespace halvane::packages {

// A lock a package tool could not get.
struct HeldLock {
  // "the lock /var/lib/dpkg/lock-frontend", "dnf's RPMDB lock".
  std::string lock;
  // "process 4711 (unattended-upgr)"; empty when the tool did not say.
  std::string holder;
};

// The lock that apt-get's output says it could not get ("Could not get lock
// PATH. It is held by process N (NAME)", "Unable to acquire the dpkg frontend
// lock (PATH)", "Unable to lock directory PATH"), if any.
std::optional<HeldLock> aptLockIn(std::string_view output);

// The lock that dnf's output says another process holds ("RPMDB already
// locked by N", then "The application with PID N is: NAME"), if any.
std::optional<HeldLock> dnfLockIn(std::string_view output);

}  // namespace halvane::packages
