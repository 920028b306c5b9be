/*
 * Checks the two halves of the lock reporting as plain text functions: reading a held lock out of
 * apt-get's output, and writing one into the log line and the error. The samples are fixed
 * strings, so no apt-get runs and no lock is taken. The messages are compared whole, so a change
 * of wording, unit or bracket in either function fails here.
 */
#include "installer/apt_locks.h"

#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

TEST(HeldLockIn, FindsTheLockInWhatAptGetSays) {
  // Where the output mentions a lock twice, the "Could not get lock" line wins, since it gives the
  // exact file and the holder: /var/lib/apt/lists/lock is expected, not the directory
  // /var/lib/apt/lists/ from the line after it.
  const struct {
    const char* output;
    const char* path;  // null: no lock
    const char* holder;
  } cases[] = {
      // apt 2.6 without a wait, and after waiting (DPkg::Lock::Timeout).
      {"E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 2896 (python3)\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "/var/lib/dpkg/lock-frontend", "process 2896 (python3)"},
      {"Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by "
       "process 3097 (unattended-upgr)...\n"
       "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another "
       "process using it?\n",
       "/var/lib/dpkg/lock-frontend", "process 3097 (unattended-upgr)"},
      {"Reading package lists...\nE: Could not get lock /var/lib/apt/lists/lock. It is held by "
       "process 3228\nE: Unable to lock directory /var/lib/apt/lists/\n",
       "/var/lib/apt/lists/lock", "process 3228"},
      // Older apt names no holder.
      {"E: Could not get lock /var/lib/dpkg/lock - open (11: Resource temporarily unavailable)\n"
       "E: Unable to lock the administration directory (/var/lib/dpkg/), is another process "
       "using it?\n",
       "/var/lib/dpkg/lock", ""},
      {"E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?\n",
       "/var/lib/dpkg/lock-frontend", ""},
      {"E: Unable to lock the administration directory (/var/lib/dpkg/), is another process using "
       "it?\n",
       "/var/lib/dpkg/", ""},
      {"E: Unable to lock directory /var/cache/apt/archives/\n", "/var/cache/apt/archives/", ""},
      {"E: Unable to locate package foo\n", nullptr, nullptr},
      {"E: Could not get lock\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::optional<HeldLock> lock = heldLockIn(c.output);
    if (c.path == nullptr) {
      // The streamed path is evaluated only when the expectation fails, which is when a lock is
      // there to read.
      EXPECT_FALSE(lock.has_value()) << lock->path;
      continue;
    }
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->path, c.path);
    EXPECT_EQ(lock->holder, c.holder);
  }
}

TEST(LockMessages, NameTheLockTheWaitAndTheHolder) {
  const HeldLock held{.path = "/var/lib/dpkg/lock-frontend", .holder = "process 7 (apt-get)"};
  EXPECT_EQ(waitingForLock(held, std::chrono::minutes(5)),
            "Waiting up to 5 minutes for the package lock /var/lib/dpkg/lock-frontend (held by "
            "process 7 (apt-get))");
  // 90 seconds is no whole number of minutes, so it must stay in seconds and not be cut to 1
  // minute.
  EXPECT_EQ(lockStillHeld(held, std::chrono::seconds(90), "exit status 100"),
            "lock /var/lib/dpkg/lock-frontend still held after 90 seconds (by process 7 "
            "(apt-get)): exit status 100");
  // Without a holder the bracket goes as a whole, and one minute takes the singular.
  EXPECT_EQ(lockStillHeld({.path = "/l"}, std::chrono::minutes(1), "exit status 100"),
            "lock /l still held after 1 minute: exit status 100");
}

}  // namespace
}  // namespace halvane::installer
