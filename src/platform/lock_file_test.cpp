#include "platform/lock_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

const RunLimits kLimits{.deadline = std::chrono::seconds(30)};

// Whether another process could take the lock now (util-linux's flock).
bool freeForAnotherProcess(const std::string& path) {
  return runProcess("flock", {"--nonblock", path, "true"}, Capture::stdoutAndStderr, kLimits)
      .succeeded();
}

TEST(LockFile, IsHeldWhileItLivesAndNamesItsHolder) {
  TempDir dir;
  const std::string path = dir.file("agent.lock");
  {
    LockAttempt first = LockFile::take(path);
    ASSERT_TRUE(first.lock.has_value()) << (first.error ? first.error->message : "busy");
    EXPECT_EQ(readFile(path), fmt::format("{}\n", getpid()));
    EXPECT_FALSE(freeForAnotherProcess(path));

    // A second taker, even in this process, finds it busy and learns who holds it.
    const LockAttempt second = LockFile::take(path);
    EXPECT_FALSE(second.lock.has_value());
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.holder, getpid());
    EXPECT_FALSE(second.error.has_value());
  }
  EXPECT_TRUE(freeForAnotherProcess(path));
  const LockAttempt again = LockFile::take(path);
  EXPECT_TRUE(again.lock.has_value());
}

TEST(LockFile, AHolderThatWroteNoIdIsNamedAsUnknown) {
  TempDir dir;
  const std::string path = dir.write("agent.lock", "");
  // flock(1) holds the lock for a while without writing anything into the
  // file; the script returns once it does.
  const std::string script = fmt::format(
      "flock {0} sleep 3 >/dev/null 2>&1 & while flock --nonblock {0} true; do sleep 0.01; done",
      path);
  ASSERT_TRUE(runProcess("sh", {"-c", script}, Capture::stdoutOnly, kLimits).succeeded());
  const LockAttempt attempt = LockFile::take(path);
  EXPECT_TRUE(attempt.busy);
  EXPECT_EQ(attempt.holder, 0);
}

TEST(LockFile, ReportsWhatKeepsItFromBeingTaken) {
  TempDir dir;
  const std::string target = dir.write("elsewhere", "");
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.lock").c_str()), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("missing/agent.lock"),
       "lock " + dir.file("missing/agent.lock") + ": No such file or directory"},
      // A planted link must not make root write where it points.
      {dir.file("link.lock"),
       "lock " + dir.file("link.lock") + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const LockAttempt attempt = LockFile::take(c.path);
    EXPECT_FALSE(attempt.lock.has_value());
    EXPECT_FALSE(attempt.busy);
    ASSERT_TRUE(attempt.error.has_value());
    EXPECT_EQ(attempt.error->message, c.error);
  }
  EXPECT_EQ(readFile(target), "");
}

}  // namespace
}  // namespace halvane
