/*
 * Feeds recorded tool messages to the two lock parsers and compares the lock and holder they
 * return, then checks the sentences built from a HeldLock. Each parser is also given the other
 * tool's output and must find nothing there, since both look for loose phrases anywhere in the
 * text. No command is run and no clock is read.
 */
#include "installer/package_locks.h"

#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

TEST(AptLockIn, FindsTheLockInWhatAptGetSays) {
  // The first two cases hold a second message that also names a lock; the expected holder shows
  // that the more telling pattern won. An empty holder means that the text names none, while a
  // null path means that no lock may be found at all.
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
    // Adds the output under test to a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.output);
    const std::optional<HeldLock> lock = aptLockIn(c.output);
    if (c.path == nullptr) {
      // The streamed text is evaluated only when the check fails, which is when the optional has a
      // value to read.
      EXPECT_FALSE(lock.has_value()) << lock->lock;
      continue;
    }
    // Ends the whole test on failure, later cases included, because the lines below read the
    // value.
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->lock, std::string("the lock ") + c.path);
    EXPECT_EQ(lock->holder, c.holder);
    EXPECT_FALSE(dnfLockIn(c.output).has_value());
  }
}

TEST(DnfLockIn, FindsTheLockInWhatDnfSays) {
  // dnf with exit_on_lock, as it ends (status 200).
  const std::string rpmdb =
      "Running transaction check\nError: RPMDB already locked by 3161\n"
      "  The application with PID 3161 is: unattended-upgr\n"
      "    Memory : 1.8 M RSS (2.9 MB VSZ)\n";
  const std::optional<HeldLock> lock = dnfLockIn(rpmdb);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->lock, "dnf's RPMDB lock");
  EXPECT_EQ(lock->holder, "process 3161 (unattended-upgr)");

  // Without the line about the application the holder is the process number alone. The name of the
  // lock is taken from the text, so it need not be RPMDB.
  const std::optional<HeldLock> metadata = dnfLockIn("metadata already locked by 77\n");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->lock, "dnf's metadata lock");
  EXPECT_EQ(metadata->holder, "process 77");

  EXPECT_FALSE(dnfLockIn("Error: Unable to find a match: nosuch\n").has_value());
  EXPECT_FALSE(aptLockIn(rpmdb).has_value());
}

TEST(LockMessages, NameTheLockTheWaitAndTheHolder) {
  const HeldLock held{.lock = "the lock /var/lib/dpkg/lock-frontend",
                      .holder = "process 7 (apt-get)"};
  EXPECT_EQ(waitingForLock(held, std::chrono::minutes(5)),
            "Waiting up to 5 minutes for the lock /var/lib/dpkg/lock-frontend (held by process 7 "
            "(apt-get))");
  // 90 seconds are not a whole number of minutes, so they stay seconds.
  EXPECT_EQ(lockStillHeld(held, std::chrono::seconds(90), "exit status 100"),
            "the lock /var/lib/dpkg/lock-frontend is still held after 90 seconds (by process 7 "
            "(apt-get)): exit status 100");
  // With no holder set, the part in brackets is left out entirely, and exactly one minute takes
  // the singular.
  EXPECT_EQ(lockStillHeld({.lock = "dnf's RPMDB lock"}, std::chrono::minutes(1), "exit status 200"),
            "dnf's RPMDB lock is still held after 1 minute: exit status 200");
}

}  // namespace
}  // namespace halvane::installer
