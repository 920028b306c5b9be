#include "platform/os/lock_file.h"

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/file.h"
#include "platform/os/process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::TempDir;

const RunLimits kLimits{.deadline = std::chrono::seconds(30)};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fcntl lock of `type` on the whole file through a descriptor of its own.
bool lockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Another process that does `hold` and then waits until it is told to end.
class OtherProcess {
 public:
  // `hold` runs in the child and says whether it got what it wanted.
  explicit OtherProcess(const std::function<bool()>& hold) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char answer = hold() ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    holding_ = answer == 'y';
  }
  ~OtherProcess() { end(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool holding() const { return holding_; }
  void end() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

TEST(LockFile, IsHeldWhileItLivesAndNamesItsHolder) {
  TempDir dir;
  const std::string path = dir.file("agent.lock");
  {
    OtherProcess other([&] {
      static LockAttempt held;  // the child's, until it ends
      held = LockFile::take(path);
      return held.lock.has_value();
    });
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(readFile(path), fmt::format("{}\n", other.pid()));
    EXPECT_EQ(modeOf(path), 0600u);

    const LockAttempt refused = LockFile::take(path);
    EXPECT_FALSE(refused.lock.has_value());
    EXPECT_TRUE(refused.busy);
    EXPECT_EQ(refused.holder, other.pid());
    EXPECT_FALSE(refused.error.has_value());
    EXPECT_EQ(readFile(path), fmt::format("{}\n", other.pid())) << "the refused one wrote";
  }
  LockAttempt mine = LockFile::take(path);
  ASSERT_TRUE(mine.lock.has_value()) << (mine.error ? mine.error->message : "busy");
  // A second taker in the same process is refused too, and closing its
  // descriptor does not undo the first one's lock.
  const LockAttempt second = LockFile::take(path);
  EXPECT_TRUE(second.busy);
  EXPECT_EQ(second.holder, getpid());
  OtherProcess other([&] { return LockFile::take(path).busy; });
  EXPECT_TRUE(other.holding()) << "the lock went with the refused descriptor";
}

// The attack: as any local user, `flock -x -n agent.lock sleep 1d` on the
// file an older agent left readable. A flock neither keeps the agent from its
// lock nor survives the mode the agent gives the file.
TEST(LockFile, AnotherUsersFlockCannotKeepTheAgentOut) {
  TempDir dir;
  const std::string path = dir.write("agent.lock", "4242\n", 0644);
  const std::string squatter = dir.file("squatter.pid");
  // In a session of its own, so that flock and its sleep end together; it
  // waits for the lock, which the loop below takes now and then.
  const std::string script = fmt::format(
      "setsid flock -x {0} sleep 30 >/dev/null 2>&1 & echo $! > {1}\n"
      "while flock -n {0} true; do sleep 0.01; done",
      path, squatter);
  ASSERT_TRUE(runProcess("sh", {"-c", script}, Capture::stdoutOnly, kLimits).succeeded());
  const pid_t session = std::stoi(readFile(squatter).value_or("0"));
  ASSERT_GT(session, 0);

  const LockAttempt taken = LockFile::take(path);
  EXPECT_TRUE(taken.lock.has_value()) << (taken.error ? taken.error->message : "busy");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readFile(path), fmt::format("{}\n", getpid()));
  ::kill(-session, SIGKILL);

  if (::geteuid() != 0) GTEST_SKIP() << "opening it as another user needs root to switch users";
  OtherProcess nobody([&] {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return false;
    return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES;
  });
  EXPECT_TRUE(nobody.holding()) << "another user could open the lock file";
}

// The refusal names a process only when that process holds the lock.
TEST(LockFile, AHolderThatCannotBeVerifiedIsUnknown) {
  const pid_t gone = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const struct {
    const char* name;
    std::string content;  // what the file says while the other process holds it
    short type;           // the other process's lock
  } cases[] = {
      {"no id written", "", F_WRLCK},
      {"a live process that holds nothing", "1\n", F_WRLCK},
      {"a process that is gone", fmt::format("{}\n", gone), F_WRLCK},
      {"not a number", "agent\n", F_WRLCK},
      // A read lock is all a read-only descriptor gets; no agent holds one.
      {"the holder's own id, with a read lock", "HOLDER", F_RDLCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("agent.lock", "", 0600);
    OtherProcess holder([&] {
      const int fd = ::open(path.c_str(), c.type == F_RDLCK ? O_RDONLY : O_RDWR);
      return fd >= 0 && lockWhole(fd, c.type);
    });
    ASSERT_TRUE(holder.holding());
    // Written in place: the same file the holder has locked.
    const std::string content =
        c.content == "HOLDER" ? fmt::format("{}\n", holder.pid()) : c.content;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);

    const LockAttempt attempt = LockFile::take(path);
    EXPECT_FALSE(attempt.lock.has_value());
    EXPECT_TRUE(attempt.busy);
    EXPECT_EQ(attempt.holder, 0);
    EXPECT_EQ(readFile(path), content);
  }
}

TEST(LockFile, ReportsWhatKeepsItFromBeingTaken) {
  TempDir dir;
  const std::string target = dir.write("elsewhere", "");
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.lock").c_str()), 0);
  dir.makeDir("directory.lock");
  struct Case {
    std::string path;
    Error error;
  };
  const Case cases[] = {
      {dir.file("missing/agent.lock"),
       {"lock " + dir.file("missing/agent.lock") + ": no such file or directory",
        ErrorKind::notFound, ENOENT}},
      // A planted link must not make root write where it points.
      {dir.file("link.lock"),
       {"lock " + dir.file("link.lock") + ": too many levels of symbolic links", ErrorKind::plain,
        ELOOP}},
      {dir.file("directory.lock"),
       {"lock " + dir.file("directory.lock") + ": is a directory", ErrorKind::plain, EISDIR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const LockAttempt attempt = LockFile::take(c.path);
    EXPECT_FALSE(attempt.lock.has_value());
    EXPECT_FALSE(attempt.busy);
    ASSERT_TRUE(attempt.error.has_value());
    EXPECT_EQ(attempt.error, c.error);
  }
  EXPECT_EQ(readFile(target), "");
  EXPECT_EQ(modeOf(target), 0644u);
}

}  // namespace
}  // namespace halvane
