#pragma once

// Where lookPath found programs, so that a later lookup of the same name
// takes two system calls instead of one or two for every PATH entry before
// the program's.
//
// A find holds while nothing happened that could change it: PATH reads as it
// did, the kernel (inotify) reported no change in any of PATH's directories
// (an entry added, removed or renamed, a file's mode or owner changed; for a
// directory that is missing, in the nearest one above it, where it would
// appear), and the path found is still the very file found (which also
// covers a symbolic link whose target changed). On any change every find is
// forgotten and the directories are watched anew. Where inotify is not to be
// had, nothing is remembered.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

namespace halvane {

class FoundPrograms {
 public:
  FoundPrograms() = default;
  ~FoundPrograms();
  FoundPrograms(const FoundPrograms&) = delete;
  FoundPrograms& operator=(const FoundPrograms&) = delete;

  // The path found for `name` on `searchPath` (PATH's text) if that still
  // holds. Otherwise the directories of `searchPath` are watched from now on
  // and `watch` names the watch that a search begun now may be remembered
  // under (0: none).
  std::optional<std::string> find(std::string_view name, std::string_view searchPath,
                                  uint64_t& watch);

  // Remembers that a search along PATH's absolute entries alone, begun after
  // find() gave `watch`, found `name` at `path`, of which stat said `info`.
  // Nothing is remembered when the watch has ended since.
  void remember(std::string_view name, uint64_t watch, const std::string& path,
                const struct stat& info);

 private:
  // Of what stat tells, all that whether a file may be executed depends on:
  // which file it is, its type and permission bits, its owner and group, and
  // its change time, which moves with any other change (an access list).
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    explicit Identity(const struct stat& info);
    friend bool operator==(const Identity&, const Identity&) = default;
  };

  struct Entry {
    std::string path;
    Identity identity;
  };

  void startWatching(std::string_view searchPath);
  void stopWatching();
  bool watchDirectory(std::string path);
  bool changesReported() const;

  std::mutex mutex_;
  std::string watchedPath_;  // the PATH watched, or tried to be
  int inotify_ = -1;         // -1: not watching
  uint64_t watch_ = 0;       // counts the watches begun
  std::unordered_map<std::string, Entry> entries_;
};

// The one instance lookPath uses.
FoundPrograms& foundPrograms();

}  // namespace halvane
