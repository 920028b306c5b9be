/*
 * Feeds captured and made-up tool output to aptLockIn and dnfLockIn and compares the lock and
 * holder they return. The first two tests use messages as the tools print them; the last gives
 * each odd output to both parsers. Output of one tool must give the other tool's parser nothing,
 * which the tests check in both directions.
 */
#include "packages/held_locks.h"

#include <gtest/gtest.h>

namespace halvane::packages {
namespace {

TEST(AptLockIn, FindsTheLockInWhatAptGetSays) {
  // Several outputs hold two messages that match different patterns, and the more telling one has
  // to win. The third expects "/var/lib/apt/lists/lock" with its process, not the
  // "/var/lib/apt/lists/" of the line after it, so a change to the order of the patterns shows up
  // here.
  const struct {
    const char* output;
    const char* path;  // null: no lock
    // Empty when the output names no process. It may be null only where path is null too, because
    // it is otherwise compared as a C string.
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
    const std::optional<HeldLock> lock = aptLockIn(c.output);
    if (c.path == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which means that lock has
      // a value to read.
      EXPECT_FALSE(lock.has_value()) << lock->lock;
      continue;
    }
    // An assertion and not an expectation, because the next lines dereference lock. It ends the
    // whole test, so later cases do not run after a failure here.
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->lock, std::string("the lock ") + c.path);
    EXPECT_EQ(lock->holder, c.holder);
    // Reached only by the cases with a lock, since those without one have already continued.
    EXPECT_FALSE(dnfLockIn(c.output).has_value());
  }
}

TEST(DnfLockIn, FindsTheLockInWhatDnfSays) {
  // dnf with exit_on_lock, as it ends (status 200).
  const std::string rpmdb =
      "Running transaction check\nError: RPMDB already locked by 3161\n"
      "  The application with PID 3161 is: unattended-upgr\n"
      "    Memory : 1.8 M RSS (2.9 MB VSZ)\n";
  // "RPMDB" and 3161 come from the second line. The number then makes the text "The application
  // with PID 3161 is: ", and what follows it up to the newline is the program, so the line about
  // memory stays out of the holder.
  const std::optional<HeldLock> lock = dnfLockIn(rpmdb);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->lock, "dnf's RPMDB lock");
  EXPECT_EQ(lock->holder, "process 3161 (unattended-upgr)");

  // Without a line about PID 77 the holder is the bare process number, with no empty parentheses.
  const std::optional<HeldLock> metadata = dnfLockIn("metadata already locked by 77\n");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->lock, "dnf's metadata lock");
  EXPECT_EQ(metadata->holder, "process 77");

  EXPECT_FALSE(dnfLockIn("Error: Unable to find a match: nosuch\n").has_value());
  EXPECT_FALSE(aptLockIn(rpmdb).has_value());
}

// Lines that readers of tool output have tripped over: nothing, the words
// around the lock without the lock, the two run together, no newline, a NUL
// inside, a line of 1 MiB.
TEST(LockIn, HostileOutputGivesOnlyWhatItHolds) {
  using namespace std::string_literals;
  // One unbroken run of 1,048,576 word characters. It serves as a path after "Could not get lock
  // /" and as a line that has no message at all.
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  // Far too long for an integer type. The parser keeps the PID as text, so all the digits must
  // come back unchanged, and the line about the application must still be found by them.
  const std::string digits(std::size_t{1} << 20, '7');
  // In "DnfAnotherProcess" the parser searches for "PID 12 is: ", which "PID 123 is: " does not
  // contain, so the program of process 123 is not credited to process 12. In
  // "AptPrefixAndSuffixRunTogether" a "." follows "lock" where the patterns want a space and a
  // path, so neither a path nor a holder may be made up from the rest.
  const struct {
    const char* name;
    // A std::string, because a C string would end at the first NUL. The literals with a NUL inside
    // need the s suffix for the same reason: it takes the length from the literal.
    std::string output;
    // What each parser must return for this output; nullopt means that it must find no lock.
    std::optional<HeldLock> apt;
    std::optional<HeldLock> dnf;
  } cases[] = {
      {"Empty", "", std::nullopt, std::nullopt},
      {"EmptyLine", "\n", std::nullopt, std::nullopt},
      {"AptPrefixOnly", "E: Could not get lock ", std::nullopt, std::nullopt},
      {"AptSuffixOnly", ". It is held by process 12 (apt)\n", std::nullopt, std::nullopt},
      {"AptPrefixAndSuffixRunTogether", "E: Could not get lock. It is held by process 12\n",
       std::nullopt, std::nullopt},
      {"AptEmptyParentheses", "E: Unable to acquire the dpkg frontend lock ()\n", std::nullopt,
       std::nullopt},
      {"AptDirectoryWordsOnly", "E: Unable to lock directory \n", std::nullopt, std::nullopt},
      {"AptNoNewline", "E: Could not get lock /l. It is held by process 12 (apt)",
       HeldLock{"the lock /l", "process 12 (apt)"}, std::nullopt},
      {"AptNul", "E: Could not get lock /l\0k. It is held by process 1 (a\0b)\n"s,
       HeldLock{"the lock /l\0k"s, "process 1 (a\0b)"s}, std::nullopt},
      {"AptMebibytePath", "E: Could not get lock /" + mebibyte + ". It is held by process 1\n",
       HeldLock{"the lock /" + mebibyte, "process 1"}, std::nullopt},
      {"AptMebibyteLine", mebibyte + "\n", std::nullopt, std::nullopt},
      {"DnfPrefixOnly", "already locked by ", std::nullopt, std::nullopt},
      {"DnfNoNumber", "RPMDB already locked by\n", std::nullopt, std::nullopt},
      {"DnfNoName", " already locked by 12\n", std::nullopt, std::nullopt},
      {"DnfApplicationWithoutName", "RPMDB already locked by 12\nThe application with PID 12 is: ",
       std::nullopt, HeldLock{"dnf's RPMDB lock", "process 12"}},
      {"DnfApplicationOnly", "The application with PID 12 is: dnf\n", std::nullopt, std::nullopt},
      {"DnfAnotherProcess", "RPMDB already locked by 12\nThe application with PID 123 is: dnf\n",
       std::nullopt, HeldLock{"dnf's RPMDB lock", "process 12"}},
      {"DnfNoNewline", "RPMDB already locked by 12\nThe application with PID 12 is: dnf",
       std::nullopt, HeldLock{"dnf's RPMDB lock", "process 12 (dnf)"}},
      {"DnfNul", "RPMDB already locked by 12\nThe application with PID 12 is: a\0b\n"s,
       std::nullopt, HeldLock{"dnf's RPMDB lock", "process 12 (a\0b)"s}},
      {"DnfMebibyteNumber",
       "RPMDB already locked by " + digits + "\nThe application with PID " + digits + " is: dnf\n",
       std::nullopt, HeldLock{"dnf's RPMDB lock", "process " + digits + " (dnf)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto apt = aptLockIn(c.output);
    // Presence is compared first and the fields only when both sides have a value. A lock that is
    // missing or unexpected is thus reported without reading an empty optional, and the loop goes
    // on to the next case. HeldLock has no operator==, hence the comparison field by field.
    EXPECT_EQ(apt.has_value(), c.apt.has_value());
    if (apt && c.apt) {
      EXPECT_EQ(apt->lock, c.apt->lock);
      EXPECT_EQ(apt->holder, c.apt->holder);
    }
    const auto dnf = dnfLockIn(c.output);
    EXPECT_EQ(dnf.has_value(), c.dnf.has_value());
    if (dnf && c.dnf) {
      EXPECT_EQ(dnf->lock, c.dnf->lock);
      EXPECT_EQ(dnf->holder, c.dnf->holder);
    }
  }
}

}  // namespace
}  // namespace halvane::packages
