#pragma once

// Whole-file access for the agent's own files (configuration, scan cache).
// Errors are osError's: the operation and the path, then the operating
// system's message, "open /etc/ostrelle/config.json: permission denied", with
// the errno beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/base/error.h"

namespace halvane {

// Whether reading may follow a symbolic link at the path itself.
enum class Links { follow, refuse };

// The whole content of the file at `path`, or std::nullopt when it does not
// exist (no such file). Every other failure is an error; with Links::refuse a
// symbolic link is one too ("open PATH: too many levels of symbolic links").
Result<std::optional<std::string>> readFileIfExists(const std::string& path,
                                                    Links links = Links::follow);

// The whole content of the file at `path`; a missing file is an error too.
Result<std::string> readFile(const std::string& path);

// Creates the directory and any missing parents with `mode` (less the
// file-creation mask); existing directories are left as they are. Fails with
// "mkdir PATH: ..." when a component cannot be made or is not a directory.
Status makeDirectories(const std::string& path, mode_t mode);

// What the new file takes over from a regular file it replaces: its owner
// (when running as root) and its mode as it is, or its mode without the bits
// that `modeForNew` lacks (a file holding secrets never stays readable by
// others).
enum class ExistingMode { kept, narrowed };

// What a power cut soon after writeFileAtomically may leave. The new bytes
// are on disk before the rename either way, so the file is found whole, old
// or new, never empty or cut short. With `newFile` the call waits until the
// rename is on disk too (the directory is flushed); with `oldOrNewFile` the
// rename reaches the disk with the file system's next flush, seconds later,
// and until then the old file may come back.
enum class AfterPowerCut { newFile, oldOrNewFile };

// The folder that holds `path`: "/" for a path right under the root, "." for
// a bare name.
std::string parentOf(const std::string& path);

// Replaces the file at `path` with `bytes` so that a crash or a failure leaves
// either the old content or the new, never a mix: the bytes go to a fresh
// temporary file in the same directory, are flushed to disk and renamed over
// the path, and the directory is flushed unless `afterPowerCut` lets it be. Whatever the path holds
// is replaced, never written through: a symbolic link (or anything else that is not a regular file)
// gives way to the new file, which then gets `modeForNew` less the file-creation mask, as a new
// file does; a regular file hands on its owner and mode as `existingMode` says. On a failure before
// the rename the temporary file is removed and the old file is untouched; a failure to flush the
// directory after it is still reported, with the new content already in place.
Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t modeForNew,
                           ExistingMode existingMode = ExistingMode::kept,
                           AfterPowerCut afterPowerCut = AfterPowerCut::newFile);

// Whether writeFileAtomically could replace the file at `path` now: makes a
// temporary file beside it and removes it again, so that a caller can find
// out before it does anything that the write must not fail after. Errors as
// writeFileAtomically gives them ("open PATH: permission denied").
Status checkReplaceable(const std::string& path);

// What the agent is about to do with one of its files.
enum class Access { read, write };

// Whether the agent, running as root, may trust its file at `path`: the file's
// own directory and every directory above it must belong to root or to the
// file's owner (whom a regular file names as its service user), and no one
// else may write them; a directory above may be writable by others when its
// sticky bit keeps them from renaming what lies in it. A file to be read must
// be writable by its owner alone (one to be written is replaced whole). This
// is the rule sshd applies to authorized_keys. When not running as root, and when the file's
// directory does not exist, there is nothing to check. On success, says whether a symbolic link at
// the path may be followed (only where root alone could have made it). Errors name the path and
// what is at fault: "PATH: directory DIR is writable by group or others (mode 0777)", "PATH:
// directory DIR belongs to uid N, not to root or to the file's owner", "PATH: the file is writable
// by group or others (mode 0666)".
Result<Links> checkFileLocation(const std::string& path, Access access);

// Whether `error`, from one of the functions above (wrapped or not), is the
// operating system refusing access (EACCES or EPERM: of kind accessDenied).
bool isAccessDenied(const Error& error);

// What stat tells of a file (links followed) that moves with every change
// of its content and with its replacement: which file it is, its size, and
// its modification and change times.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the file at `path`, when it has not changed for a second:
// a later change then always gives another version. None when the file
// cannot be stat'ed or changed so recently that a change within the same
// tick of the file system's clock could keep its times.
std::optional<FileVersion> settledVersionOf(const std::string& path);

// The names in a directory ("." and ".." left out), in no particular order.
// Fails with "open PATH: ..." when it cannot be read.
Result<std::vector<std::string>> listDirectory(const std::string& path);

// Removes the file; one that is already gone is no error. Fails with
// "remove PATH: ...".
Status removeFile(const std::string& path);

}  // namespace halvane
