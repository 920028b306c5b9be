#include "platform/os/found_programs.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/os/file.h"

namespace halvane {
namespace {

// What can change the outcome of a search through a directory: an entry
// that comes, goes or is renamed, a file whose mode or owner changes (also
// reported for the directory itself), the directory itself removed or moved.
constexpr uint32_t kDirectoryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FoundPrograms::Identity::Identity(const struct stat& info)
    : device(info.st_dev),
      inode(info.st_ino),
      mode(info.st_mode),
      owner(info.st_uid),
      group(info.st_gid),
      changedSeconds(info.st_ctim.tv_sec),
      changedNanoseconds(info.st_ctim.tv_nsec) {}

FoundPrograms::~FoundPrograms() {
  stopWatching();
}

std::optional<std::string> FoundPrograms::find(std::string_view name, std::string_view searchPath,
                                               uint64_t& watch) {
  const std::lock_guard lock(mutex_);
  if (searchPath != watchedPath_ || (inotify_ >= 0 && changesReported())) {
    startWatching(searchPath);
  } else if (const auto entry = entries_.find(std::string(name)); entry != entries_.end()) {
    struct stat info {};
    if (::stat(entry->second.path.c_str(), &info) == 0 &&
        Identity(info) == entry->second.identity) {
      return entry->second.path;
    }
    entries_.erase(entry);
  }
  watch = inotify_ >= 0 ? watch_ : 0;
  return std::nullopt;
}

void FoundPrograms::remember(std::string_view name, uint64_t watch, const std::string& path,
                             const struct stat& info) {
  const std::lock_guard lock(mutex_);
  if (watch == 0 || watch != watch_ || inotify_ < 0) return;
  entries_.insert_or_assign(std::string(name), Entry{path, Identity(info)});
}

void FoundPrograms::startWatching(std::string_view searchPath) {
  stopWatching();
  watchedPath_ = searchPath;
  ++watch_;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return;
  // Finds after a relative entry are never remembered: what it names moves
  // with the working directory, which no watch follows.
  for (size_t start = 0; start <= searchPath.size();) {
    const size_t colon = std::min(searchPath.find(':', start), searchPath.size());
    const std::string_view dir = searchPath.substr(start, colon - start);
    if (dir.starts_with('/') && !watchDirectory(std::string(dir))) {
      stopWatching();
      return;
    }
    start = colon + 1;
  }
}

void FoundPrograms::stopWatching() {
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
  entries_.clear();
}

bool FoundPrograms::watchDirectory(std::string path) {
  for (;;) {
    if (::inotify_add_watch(inotify_, path.c_str(), kDirectoryChanges) >= 0) return true;
    // Missing, or not a directory: the directory above tells when one comes.
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return false;
    path = parentOf(path);
  }
}

bool FoundPrograms::changesReported() const {
  // Whatever came is no matter: any change means watching anew, which drops
  // the queue with the descriptor.
  alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
  ssize_t n;
  do {
    n = ::read(inotify_, events, sizeof events);
  } while (n < 0 && errno == EINTR);
  return n >= 0 || errno != EAGAIN;
}

FoundPrograms& foundPrograms() {
  static FoundPrograms programs;
  return programs;
}

}  // namespace halvane
