/*
 * Tests the whole-file functions against real files in temporary directories, comparing contents,
 * modes, owners and exact error values. For atomic writes the directory listing matters as much as
 * the content, since a leftover temporary file would show there. Flush order and a write that
 * breaks off are brought about with support helpers. Several cases depend on the user running
 * them: the location rules are tested only as root, and the unreadable file only as another user.
 */
#include "platform/os/file.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/flush_recorder.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::FlushRecorder;
using ::testing::HasSubstr;
using testing::ScopedFileSizeLimit;
using ::testing::StartsWith;
using testing::TempDir;

// Sets the file-creation mask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask returns the mask it replaces. The mask belongs to the whole process, so without the
  // destructor's reset later tests would create files with other modes.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type. stat
// follows links, so a link would give its target's mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Hidden names are included, so a temporary file such as ".state.json.tmp-..." left behind makes a
// comparison with the expected set fail.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// result that holds a value. After a failure the helper returns an empty string and the test goes
// on.
std::string contentOf(const std::string& path) {
  auto content = readFile(path);
  EXPECT_TRUE(content.has_value()) << content.error().message;
  return content.value_or("");
}

TEST(WriteFileAtomically, NewFileHoldsExactBytesWithModeForNew) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string path = dir.file("state.json");
  // The explicit length keeps the zero byte: 12 bytes of JSON, the zero and 4 bytes of "tail" make
  // 17. Built from the literal alone, the string would end after 12.
  const std::string bytes("{\n  \"a\": 1\n}\0tail", 17);

  ASSERT_TRUE(writeFileAtomically(path, bytes, 0600));

  EXPECT_EQ(contentOf(path), bytes);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

// Whatever a power cut brings back is whole: the new bytes are on disk
// before the rename puts them in place, and the rename too once the call
// returns unless the caller lets the old file come back.
TEST(WriteFileAtomically, FlushesTheBytesBeforeTheRenameAndTheRenameUnlessLetOff) {
  TempDir dir;
  const std::string path = dir.write("state.json", "old");
  struct Case {
    AfterPowerCut afterPowerCut;
    std::string bytes;
    bool directoryFlushed;
  };
  for (const Case& c : {Case{AfterPowerCut::newFile, "new", true},
                        Case{AfterPowerCut::oldOrNewFile, "newer", false}}) {
    SCOPED_TRACE(c.bytes);
    // The second round starts from what the first one wrote, so the old content is read afresh:
    // "old" first, then "new".
    const std::string before = contentOf(path);
    FlushRecorder recorder(path);
    ASSERT_TRUE(writeFileAtomically(path, c.bytes, 0600, ExistingMode::kept, c.afterPowerCut));
    const std::vector<FlushRecorder::Flush> flushes = recorder.flushes();
    // One flush is for the temporary file; the second, for the directory, happens only with
    // AfterPowerCut::newFile.
    ASSERT_EQ(flushes.size(), c.directoryFlushed ? 2u : 1u);
    // The temporary file beside the target, while the target is untouched.
    EXPECT_FALSE(flushes[0].directory);
    EXPECT_THAT(flushes[0].path, StartsWith(dir.file(".state.json.tmp-")));
    // The target still holding its old content at this flush shows that the rename has not
    // happened yet.
    EXPECT_EQ(flushes[0].watchedContent, before);
    if (c.directoryFlushed) {
      EXPECT_TRUE(flushes[1].directory);
      EXPECT_EQ(flushes[1].path, dir.path());
      // Here the target already holds the new bytes: flushing the directory before the rename
      // would not put the rename on disk.
      EXPECT_EQ(flushes[1].watchedContent, c.bytes);
    }
    EXPECT_EQ(contentOf(path), c.bytes);
  }
}

// A version is given only once a change in the same tick of the file
// system's clock is out of the question (config_test shows the versions
// telling changes apart).
TEST(SettledVersionOf, NoneForAFileJustChangedOrMissing) {
  TempDir dir;
  const std::string path = dir.write("config.json", "{}");
  // The file was written a moment ago, so its change time is less than the one second that
  // settledVersionOf asks for.
  EXPECT_EQ(settledVersionOf(path), std::nullopt);
  EXPECT_EQ(settledVersionOf(dir.file("missing")), std::nullopt);
  // The wait has to be longer than that second; the extra 100 ms leaves room for the coarse clock,
  // which advances in ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::optional<FileVersion> version = settledVersionOf(path);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(settledVersionOf(path), version);
}

TEST(WriteFileAtomically, NewFileModeIsSubjectToUmask) {
  // A new file gets its mode from open alone, with no chmod after it, so the mask applies: 0644
  // without the bits of 077 is 0600.
  ScopedUmask mask(077);
  TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(writeFileAtomically(path, "x", 0644));
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(WriteFileAtomically, ExistingFileKeepsModeAndOwner) {
  TempDir dir;
  // The old content is longer than the new, so writing over it in place without truncating would
  // leave a tail that the content check finds.
  const std::string path = dir.write("state.json", "old content that is longer", 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    // Giving a file to another user takes root, so the owner is checked only then. The ids need
    // not belong to real accounts.
    ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
  }

  ASSERT_TRUE(writeFileAtomically(path, "new", 0600));

  EXPECT_EQ(contentOf(path), "new");
  // The temporary file is created with 0600 and then changed to the old file's 0640, since
  // ExistingMode::kept is the default.
  EXPECT_EQ(modeOf(path), 0640u);
  if (root) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

// Whatever a link at the path names (a file of root's, a directory, nothing)
// is left alone: the link gives way to a new file with the mode for new files.
TEST(WriteFileAtomically, ASymbolicLinkIsReplacedNeverWrittenThrough) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string victim = dir.write("etc/passwd", "root:x:0:0", 0644);
  const std::string victimDir = dir.makeDir("etc/sudoers.d");
  const struct {
    const char* name;
    std::string target;
  } cases[] = {{"a file", victim}, {"a directory", victimDir}, {"nothing", dir.file("gone")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.file("state.json");
    // From the second round on, the regular file written by the round before stands here, and
    // symlink would fail on an existing name. In the first round there is nothing to remove, which
    // is no error.
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);

    ASSERT_TRUE(writeFileAtomically(link, "new", 0600));

    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contentOf(link), "new");
    // The mode is the one for new files, not the victim's 0644: lstat sees a link rather than a
    // regular file, so no mode or owner is handed on.
    EXPECT_EQ(modeOf(link), 0600u);
  }
  EXPECT_EQ(contentOf(victim), "root:x:0:0");
  EXPECT_EQ(modeOf(victim), 0644u);
  // rename replaces the link itself, even one that names a directory, so nothing is moved into
  // that directory.
  EXPECT_TRUE(std::filesystem::is_empty(victimDir));
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

TEST(WriteFileAtomically, NarrowedModeDropsWhatTheModeForNewLacks) {
  // Narrowing keeps the bits common to the old mode and 0600: 0644 gives 0600, 0440 gives 0400,
  // and 04755 loses its set-user-ID bit along with the rest. The 0440 file can be replaced because
  // the bytes go to a new file, not into the old one.
  const struct {
    mode_t before;
    ExistingMode existing;
    mode_t after;
  } cases[] = {{0644, ExistingMode::narrowed, 0600},
               {0440, ExistingMode::narrowed, 0400},
               {04755, ExistingMode::narrowed, 0600},
               {0644, ExistingMode::kept, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    const std::string path = dir.write("config.json", "old", c.before);
    ASSERT_TRUE(writeFileAtomically(path, "new", 0600, c.existing));
    EXPECT_EQ(modeOf(path), c.after);
  }
}

TEST(WriteFileAtomically, TargetThatIsADirectoryFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.makeDir("state.json");
  dir.write("state.json/inside", "keep");

  auto ok = writeFileAtomically(target, "new", 0600);

  ASSERT_FALSE(ok);
  // A directory at the path passes the lstat step, and the temporary file is filled and flushed
  // before rename refuses. The listing below therefore checks the clean-up at the latest point
  // where it is needed.
  EXPECT_EQ(ok.error(), (Error{"rename " + target + ": is a directory", ErrorKind::plain, EISDIR}));
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
  EXPECT_EQ(contentOf(dir.file("state.json/inside")), "keep");
}

TEST(WriteFileAtomically, MissingDirectoryFailsWithOpenError) {
  TempDir dir;
  const std::string path = dir.file("missing/state.json");
  auto ok = writeFileAtomically(path, "new", 0600);
  ASSERT_FALSE(ok);
  // lstat's ENOENT is taken to mean "no file yet", so the failure comes from creating the
  // temporary file. The error names the target all the same, as the temporary name would mean
  // nothing to the caller.
  EXPECT_EQ(ok.error(),
            (Error{"open " + path + ": no such file or directory", ErrorKind::notFound, ENOENT}));
}

TEST(WriteFileAtomically, WriteFailingHalfWayLeavesOldFileIntact) {
  TempDir dir;
  const std::string path = dir.write("state.json", "old content", 0640);
  const std::string bytes(8192, 'n');

  Status ok;
  {
    // The block confines the limit to the write under test; 8192 bytes cannot fit under 100, so
    // writeAll fails before the rename is reached.
    ScopedFileSizeLimit limit(100);
    ok = writeFileAtomically(path, bytes, 0600);
  }

  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), (Error{"write " + path + ": file too large", ErrorKind::plain, EFBIG}));
  EXPECT_EQ(contentOf(path), "old content");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"state.json"});
}

// The check before a write says what the write would say, and leaves the
// directory as it found it.
TEST(CheckReplaceable, FindsWhatTheWriteWouldFindAndLeavesNothingBehind) {
  TempDir dir;
  dir.write("config.json", "old", 0600);
  dir.write("plain-file", "");
  // The two failures come from different steps. With a missing directory lstat gives ENOENT, which
  // is allowed, and opening the temporary file fails; with a plain file as the parent lstat gives
  // ENOTDIR, which is reported at once as "stat".
  const struct {
    std::string path;
    std::optional<Error> error;
  } cases[] = {
      {dir.file("config.json"), std::nullopt},
      {dir.file("new.json"), std::nullopt},
      {dir.file("missing/config.json"),
       Error{"open " + dir.file("missing/config.json") + ": no such file or directory",
             ErrorKind::notFound, ENOENT}},
      {dir.file("plain-file/config.json"),
       Error{"stat " + dir.file("plain-file/config.json") + ": not a directory", ErrorKind::plain,
             ENOTDIR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Status checked = checkReplaceable(c.path);
    EXPECT_EQ(checked.has_value(), !c.error.has_value());
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
      // Only failing paths are also written to, since a successful write would change the
      // directory and content compared after the loop.
      const Status written = writeFileAtomically(c.path, "new", 0600);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), checked.error());
    }
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"config.json", "plain-file"}));
  EXPECT_EQ(contentOf(dir.file("config.json")), "old");
}

TEST(ReadFile, DistinguishesMissingFromOtherFailures) {
  TempDir dir;
  // For a regular file the reader reserves the size plus one, here 200001 bytes, so the read that
  // finds the end still has room without growing the string.
  const std::string present = dir.write("present", std::string(200000, 'z'));
  const std::string missing = dir.file("missing");
  const std::string directory = dir.makeDir("sub");

  auto found = readFileIfExists(present);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, std::string(200000, 'z'));

  auto absent = readFileIfExists(missing);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // Opening a directory read-only succeeds on Linux; it is the read that fails, hence "read" and
  // not "open" in the message.
  auto notAFile = readFileIfExists(directory);
  ASSERT_FALSE(notAFile);
  EXPECT_EQ(notAFile.error(),
            (Error{"read " + directory + ": is a directory", ErrorKind::plain, EISDIR}));

  // readFile builds this error itself from the empty optional, in the same form as a failed open.
  auto strict = readFile(missing);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), (Error{"open " + missing + ": no such file or directory",
                                   ErrorKind::notFound, ENOENT}));
}

TEST(ReadFile, RefusesASymbolicLinkWhenAsked) {
  TempDir dir;
  const std::string secret = dir.write("secret", "root only");
  const std::string link = dir.file("last_scan.json");
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);

  EXPECT_EQ(readFileIfExists(link).value(), "root only");
  // O_NOFOLLOW makes open fail with ELOOP when the last component is a link; links in the
  // directories before it are still followed.
  auto refused = readFileIfExists(link, Links::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{"open " + link + ": too many levels of symbolic links",
                                    ErrorKind::plain, ELOOP}));
}

// As root, a file of the agent's is trusted only where no one but root and the
// file's own owner can change it.
TEST(CheckFileLocation, AsRootTrustsOnlyWhatOthersCannotChange) {
  // For any other user checkFileLocation returns Links::follow before looking at anything, so the
  // cases below would not test the rule.
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root";
  constexpr uid_t kService = 4242;
  constexpr uid_t kStranger = 4343;
  struct Case {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    std::optional<uid_t> fileOwner;  // nullopt: no file; a link when `link`
    mode_t fileMode = 0600;
    bool link = false;
    Access access = Access::read;
    std::string error;  // after "PATH: "; empty: trusted
    Links links = Links::follow;
  };
  // DIR stands for the case's directory, whose name is known only once the temporary directory
  // exists.
  const std::string dirLoose = "directory DIR is writable by group or others";
  const std::string dirForeign = "directory DIR belongs to uid ";
  // Only a regular file not owned by root names a service user. So a directory of uid 4242 passes
  // with a file of 4242 in it, though links are then refused, but fails with no file, a link or
  // root's file there. The mode of a link is not looked at, which is why 0777 passes for root's
  // link. The sticky bit does not excuse the file's own directory, and a file's loose mode counts
  // only for Access::read.
  const Case cases[] = {
      {"root's directory and file", 0755, 0, 0},
      {"root's directory, no file yet", 0755, 0, std::nullopt},
      {"root's link", 0755, 0, 0, 0777, true},
      {"the service user's directory and file", 0755, kService, kService, 0600, false, Access::read,
       "", Links::refuse},
      {"world-writable directory", 0777, 0, 0, 0600, false, Access::read,
       dirLoose + " (mode 0777)"},
      {"group-writable directory", 0775, 0, 0, 0600, false, Access::write,
       dirLoose + " (mode 0775)"},
      {"sticky world-writable directory", 01777, 0, 0, 0600, false, Access::read,
       dirLoose + " (mode 1777)"},
      {"another user's directory", 0755, kStranger, kService, 0600, false, Access::read,
       dirForeign + "4343, not to root or to the file's owner"},
      {"a user's directory, no file yet", 0755, kService, std::nullopt, 0600, false, Access::write,
       dirForeign + "4242, not to root or to the file's owner"},
      {"a link planted in a user's directory", 0755, kService, kService, 0777, true, Access::write,
       dirForeign + "4242, not to root or to the file's owner"},
      {"a root file in a user's directory", 0755, kService, 0, 0600, false, Access::read,
       dirForeign + "4242, not to root or to the file's owner"},
      {"a file others can write", 0755, 0, 0, 0666, false, Access::read,
       "the file is writable by group or others (mode 0666)"},
      {"a file others can write, replaced whole", 0755, 0, 0, 0666, false, Access::write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check climbs past this directory up to "/", so the directories that hold it must meet
    // the rule as well for the trusted cases to pass.
    TempDir root;
    const std::string dir = root.makeDir("var/lib/ostrelle");
    const std::string path = dir + "/last_scan.json";
    if (c.fileOwner) {
      if (c.link) {
        ASSERT_EQ(::symlink("/etc/shadow", path.c_str()), 0);
        // lchown changes the link itself. chown would follow it and change the owner of the real
        // /etc/shadow, as this test runs as root.
        ASSERT_EQ(::lchown(path.c_str(), *c.fileOwner, *c.fileOwner), 0);
      } else {
        root.write("var/lib/ostrelle/last_scan.json", "{}", c.fileMode);
        ASSERT_EQ(::chown(path.c_str(), *c.fileOwner, *c.fileOwner), 0);
      }
    }
    ASSERT_EQ(::chown(dir.c_str(), c.dirOwner, c.dirOwner), 0);
    // chmod is not subject to the file-creation mask, so modes such as 0777 and 0775 take effect
    // in full.
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);

    auto checked = checkFileLocation(path, c.access);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error().message;
      EXPECT_EQ(*checked, c.links);
    } else {
      std::string expected = path + ": " + c.error;
      // The error about the file's own mode names no directory, so there may be nothing to
      // replace.
      if (const size_t at = expected.find("DIR"); at != std::string::npos) {
        expected.replace(at, 3, dir);
      }
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, expected);
    }
  }
}

// The directories above count as much as the file's own; a sticky one (as
// /tmp is) protects what its users put in it.
TEST(CheckFileLocation, AsRootLooksAtEveryDirectoryAbove) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root";
  TempDir root;
  const std::string above = root.makeDir("var");
  const std::string dir = root.makeDir("var/lib/ostrelle");
  const std::string path = dir + "/last_scan.json";
  const std::string viaLink = root.file("link-to-var");
  ASSERT_EQ(::symlink(above.c_str(), viaLink.c_str()), 0);

  EXPECT_TRUE(checkFileLocation(path, Access::read).has_value());
  // Above the file's own directory the sticky bit is enough, so 01777 passes here while the same
  // mode on the own directory is refused.
  ASSERT_EQ(::chmod(above.c_str(), 01777), 0);
  EXPECT_TRUE(checkFileLocation(path, Access::read).has_value());
  ASSERT_EQ(::chmod(above.c_str(), 0777), 0);
  // The message begins with the path as the caller gave it, but names the directory as realpath
  // resolved it, so both spellings report the same `above`.
  for (const std::string& seen : {path, viaLink + "/lib/ostrelle/last_scan.json"}) {
    auto loose = checkFileLocation(seen, Access::write);
    ASSERT_FALSE(loose.has_value());
    EXPECT_EQ(loose.error().message,
              seen + ": directory " + above + " is writable by group or others (mode 0777)");
  }
  // With the mode back at 0755 the owner is the only fault left. No file exists at the path, so no
  // service user is known and uid 4343 can match only root, which it does not.
  ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
  ASSERT_EQ(::chown(above.c_str(), 4343, 4343), 0);
  auto foreign = checkFileLocation(path, Access::read);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(
      foreign.error().message,
      path + ": directory " + above + " belongs to uid 4343, not to root or to the file's owner");
  // Nothing to read or replace where there is no directory at all.
  EXPECT_TRUE(checkFileLocation(root.file("missing/last_scan.json"), Access::read).has_value());
}

TEST(MakeDirectories, CreatesMissingParentsAndLeavesExistingOnes) {
  ScopedUmask mask(022);
  TempDir dir;
  const std::string existing = dir.makeDir("var");
  // 0700 differs from the 0755 asked for below, so a changed mode on the existing directory would
  // be noticed.
  ASSERT_EQ(::chmod(existing.c_str(), 0700), 0);
  const std::string nested = existing + "/lib/ostrelle";

  ASSERT_TRUE(makeDirectories(nested, 0755));
  // Everything exists by now, which is no error. The trailing slash adds one last prefix ending in
  // '/', which is skipped because the directory before it has already been looked at.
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
  // The error names the component at fault, not the path asked for: the walk stops at the plain
  // file before it gets to "/sub". Asking for the file itself gives the same error.
  const Error notADirectory{"mkdir " + file + ": not a directory", ErrorKind::plain, ENOTDIR};
  EXPECT_EQ(ok.error(), notADirectory);

  auto self = makeDirectories(file, 0755);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), notADirectory);
}

// The errno decides, wrapped or not; a text that merely says so does not.
TEST(IsAccessDenied, ReadsTheErrnoNotTheText) {
  // isAccessDenied looks at the error's kind, which osError sets for EACCES and EPERM and wrap
  // carries along. An error built from the text alone has no such kind, whatever its wording.
  const struct {
    Error error;
    bool denied;
  } cases[] = {
      {osError("open", "/etc/ostrelle/config.json", EACCES), true},
      {wrap("failed to create config directory", osError("mkdir", "/etc/ostrelle", EACCES)), true},
      {wrap("failed to read cache file", osError("open", "/var/lib/x.json", EPERM)), true},
      {osError("open", "/etc/ostrelle/config.json", ENOENT), false},
      {Error{"open /etc/ostrelle/config.json: permission denied"}, false},
      {Error{"open /etc/ostrelle/config.json: Permission denied"}, false},
      {Error{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isAccessDenied(c.error), c.denied) << c.error.message;

  TempDir dir;
  auto missing = readFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(isAccessDenied(missing.error()));
  // Root can normally read a file of mode 0000, so the refusal can be provoked only as another
  // user.
  if (::geteuid() != 0) {
    const std::string locked = dir.write("locked", "secret", 0000);
    auto refused = readFile(locked);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isAccessDenied(refused.error())) << refused.error().message;
  }
}

}  // namespace
}  // namespace halvane
