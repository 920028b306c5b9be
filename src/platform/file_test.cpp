/*
 * Exercises whole-file reads, atomic replacement and directory creation on a real file system,
 * with a temporary directory per test. Besides content and mode, the write tests list the
 * directory afterwards, which exposes a temporary file left behind. The process-wide umask and
 * file size limit are changed only through scoped objects, so that one test does not affect the
 * next.
 */
#include "platform/file.h"

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// Sets the file-creation mask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask returns the previous mask as it sets the new one, so one call both saves and replaces
  // it.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits and keeps the permissions together with the set-ID and sticky bits.
  return st.st_mode & 07777;
}

// Lists names at one level only, hidden ones included, so a temporary file with a leading dot
// would show up too.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string contentOf(const std::string& path) {
  auto content = readFile(path);
  EXPECT_TRUE(content.has_value()) << content.error().message;
  // A failed read has already been recorded as a test failure; the empty fallback lets the caller
  // carry on without touching a missing value.
  return content.value_or("");
}

TEST(WriteFileAtomically, NewFileHoldsExactBytesWithModeForNew) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string path = dir.file("state.json");
  // The explicit length of 17 carries the NUL and the text after it into the string: 12 bytes of
  // JSON, the NUL and four letters. Without it the string would end at the NUL.
  const std::string bytes("{\n  \"a\": 1\n}\0tail", 17);

  ASSERT_TRUE(writeFileAtomically(path, bytes, 0600));

  EXPECT_EQ(contentOf(path), bytes);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

TEST(WriteFileAtomically, NewFileModeIsSubjectToUmask) {
  // 0644 less 077 leaves 0600.
  ScopedUmask mask(077);
  TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(writeFileAtomically(path, "x", 0644));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(WriteFileAtomically, ExistingFileKeepsModeAndOwner) {
  TempDir dir;
  // The mode differs from the 0600 passed below, so using `modeForNew` for an existing file would
  // be noticed. The old content is longer than the new, so a leftover tail would be noticed as
  // well.
  const std::string path = dir.write("state.json", "old content that is longer", 0640);
  const bool root = ::geteuid() == 0;
  // Giving a file to another owner needs privileges, so ownership is checked only when running as
  // root.
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
  }

  ASSERT_TRUE(writeFileAtomically(path, "new", 0600));

  EXPECT_EQ(contentOf(path), "new");
  EXPECT_EQ(modeOf(path), 0640u);
  if (root) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

TEST(WriteFileAtomically, SymbolicLinkIsFollowedAndKept) {
  TempDir dir;
  const std::string real = dir.write("real/state.json", "old", 0640);
  const std::string link = dir.file("link.json");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  ASSERT_TRUE(writeFileAtomically(link, "new", 0600));

  // Renaming over the link itself would have turned it into a regular file and left the real one
  // with its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contentOf(real), "new");
  EXPECT_EQ(modeOf(real), 0640u);
  EXPECT_EQ(entriesOf(dir.file("real")), std::set<std::string>{"state.json"});
}

TEST(WriteFileAtomically, TargetThatIsADirectoryFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.makeDir("state.json");
  dir.write("state.json/inside", "keep");

  auto ok = writeFileAtomically(target, "new", 0600);

  ASSERT_FALSE(ok);
  // The error comes from the rename, when the temporary file already exists, so the listing below
  // proves its removal.
  EXPECT_EQ(ok.error().message, "rename " + target + ": Is a directory");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
  EXPECT_EQ(contentOf(dir.file("state.json/inside")), "keep");
}

TEST(WriteFileAtomically, MissingDirectoryFailsWithOpenError) {
  TempDir dir;
  const std::string path = dir.file("missing/state.json");
  auto ok = writeFileAtomically(path, "new", 0600);
  ASSERT_FALSE(ok);
  // The message names the path the caller gave, not that of the temporary file.
  EXPECT_EQ(ok.error().message, "open " + path + ": No such file or directory");
}

// Limits the size of files this process may write, so that a write fails
// half-way with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Ignoring SIGXFSZ lets the write return EFBIG; the signal's default action would end the
    // process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

TEST(WriteFileAtomically, WriteFailingHalfWayLeavesOldFileIntact) {
  TempDir dir;
  const std::string path = dir.write("state.json", "old content", 0640);
  const std::string bytes(8192, 'n');

  // Declared outside the block so that the limit is lifted before the assertions run and read
  // files. A default Status means success, so the result must really be assigned for the test to
  // pass.
  Status ok;
  {
    ScopedFileSizeLimit limit(100);
    ok = writeFileAtomically(path, bytes, 0600);
  }

  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "write " + path + ": File too large");
  EXPECT_EQ(contentOf(path), "old content");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

TEST(ReadFile, DistinguishesMissingFromOtherFailures) {
  TempDir dir;
  const std::string present = dir.write("present", std::string(200000, 'z'));
  const std::string missing = dir.file("missing");
  const std::string directory = dir.makeDir("sub");

  auto found = readFileIfExists(present);
  // The first test is for an error, the second for a missing file.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, std::string(200000, 'z'));

  auto absent = readFileIfExists(missing);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  auto notAFile = readFileIfExists(directory);
  ASSERT_FALSE(notAFile);
  // A directory can be opened for reading, so the failure appears at the read step.
  EXPECT_EQ(notAFile.error().message, "read " + directory + ": Is a directory");

  auto strict = readFile(missing);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "open " + missing + ": No such file or directory");
}

TEST(MakeDirectories, CreatesMissingParentsAndLeavesExistingOnes) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string existing = dir.makeDir("var");
  // 0700 differs from the 0755 requested below, so a changed mode on the existing directory would
  // show.
  ASSERT_EQ(::chmod(existing.c_str(), 0700), 0);
  const std::string nested = existing + "/lib/ostrelle";

  ASSERT_TRUE(makeDirectories(nested, 0755));
  // Repeats the call with everything in place and a trailing slash; both must count as success.
  ASSERT_TRUE(makeDirectories(nested + "/", 0755));

  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(modeOf(existing + "/lib"), 0755u);
  EXPECT_EQ(modeOf(nested), 0755u);
  EXPECT_EQ(modeOf(existing), 0700u);
}

TEST(MakeDirectories, FailsWhenAComponentIsAFile) {
  TempDir dir;
  const std::string file = dir.write("plain", "x");
  auto ok = makeDirectories(file + "/sub", 0755);
  ASSERT_FALSE(ok);
  // The message names the component that is in the way, not the full path requested.
  EXPECT_EQ(ok.error().message, "mkdir " + file + ": Not a directory");

  auto self = makeDirectories(file, 0755);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message, "mkdir " + file + ": Not a directory");
}

// The refusal must end the message and follow some context: the same words in the middle, or
// standing alone, do not count.
TEST(IsAccessDenied, OnlyTheSystemsRefusalAtTheEnd) {
  const struct {
    const char* message;
    bool denied;
  } cases[] = {
      {"open /etc/ostrelle/config.json: Permission denied", true},
      {"failed to create config directory: mkdir /etc/ostrelle: Permission denied", true},
      {"failed to read cache file: open /var/lib/ostrelle/last_scan.json: Operation not permitted",
       true},
      {"open /etc/ostrelle/config.json: No such file or directory", false},
      {"failed to parse config: Permission denied: in a value", false},
      {"Permission denied", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAccessDenied(Error{c.message}), c.denied) << c.message;

  TempDir dir;
  auto missing = readFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(isAccessDenied(missing.error()));
}

}  // namespace
}  // namespace halvane
