/*
 * Pins the exact wording of the two lock messages, with and without a known holder.
 */
#include "installer/package_locks.h"

#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

TEST(LockMessages, NameTheLockTheWaitAndTheHolder) {
  const packages::HeldLock held{.lock = "the lock /var/lib/dpkg/lock-frontend",
                                .holder = "process 7 (apt-get)"};
  EXPECT_EQ(waitingForLock(held, std::chrono::minutes(5)),
            "Waiting up to 5 minutes for the lock /var/lib/dpkg/lock-frontend (held by process 7 "
            "(apt-get))");
  EXPECT_EQ(lockStillHeld(held, std::chrono::seconds(90), "exit status 100"),
            "the lock /var/lib/dpkg/lock-frontend is still held after 90 seconds (by process 7 "
            "(apt-get)): exit status 100");
  // Without a holder the parenthesis is dropped altogether, and a single minute takes the
  // singular, where the 90 seconds above are not turned into minutes.
  EXPECT_EQ(lockStillHeld({.lock = "dnf's RPMDB lock"}, std::chrono::minutes(1), "exit status 200"),
            "dnf's RPMDB lock is still held after 1 minute: exit status 200");
}

}  // namespace
}  // namespace halvane::installer
