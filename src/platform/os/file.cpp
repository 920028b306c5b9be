#include "platform/os/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace halvane {
namespace {

// Closes the descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result, since a failed close can mean lost data.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failOs("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TemporaryFile {
  int fd = -1;
  std::string path;
};

// A new file beside `target`, created exclusively so that no other writer's
// file is ever reused.
Result<TemporaryFile> createTemporaryBeside(const std::string& target, mode_t mode) {
  const std::string prefix = fmt::format("{}/.{}.tmp-", parentOf(target), baseOf(target));
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = fmt::format("{}{:08x}", prefix, random());
    const int fd = openRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return TemporaryFile{fd, std::move(candidate)};
    if (errno != EEXIST) return failOs("open", target, errno);
  }
  return failOs("open", target, EEXIST);
}

Status fillTemporary(Descriptor& file, std::string_view bytes, const std::string& target,
                     const std::optional<struct stat>& existing, mode_t mode) {
  if (existing) {
    // chown before chmod: changing the owner may clear set-id bits.
    if (::geteuid() == 0 && ::fchown(file.get(), existing->st_uid, existing->st_gid) != 0) {
      return failOs("chown", target, errno);
    }
    if (::fchmod(file.get(), mode) != 0) return failOs("chmod", target, errno);
  }
  if (auto ok = writeAll(file.get(), bytes, target); !ok) return ok;
  if (::fsync(file.get()) != 0) return failOs("sync", target, errno);
  if (file.close() != 0) return failOs("close", target, errno);
  return {};
}

Status syncDirectory(const std::string& dir) {
  Descriptor d(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (d.get() < 0) return failOs("open", dir, errno);
  // Some file systems cannot flush a directory; the rename is then as durable
  // as they make it.
  if (::fsync(d.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return failOs("sync", dir, errno);
  }
  return {};
}

// Makes one directory unless a directory is already there.
Status makeDirectory(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return failOs("mkdir", path, errno);
    if (::mkdir(path.c_str(), mode) == 0) return {};
    // Another process may have made it in the meantime.
    if (errno != EEXIST || ::stat(path.c_str(), &st) != 0) return failOs("mkdir", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return failOs("mkdir", path, ENOTDIR);
  return {};
}

}  // namespace

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, Links links) {
  Descriptor file(openRetrying(path.c_str(), O_RDONLY | (links == Links::refuse ? O_NOFOLLOW : 0)));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failOs("open", path, errno);
  }
  // Read straight into a string as large as the file says it is, and one
  // byte more for the read that finds the end; a file that grows meanwhile,
  // or one whose size is not known (under /proc), grows the string as it
  // comes.
  std::string content;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<size_t>(info.st_size) + 1);
  }
  for (;;) {
    if (content.capacity() == content.size()) {
      content.reserve(2 * content.capacity() + 65536);
    }
    const size_t used = content.size();
    const size_t room = content.capacity() - used;
    ssize_t n = 0;
    content.resize_and_overwrite(used + room, [&](char* data, size_t) {
      n = ::read(file.get(), data + used, room);
      return used + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return failOs("read", path, errno);
    }
    if (n == 0) break;
  }
  return std::optional<std::string>(std::move(content));
}

Result<std::string> readFile(const std::string& path) {
  auto content = readFileIfExists(path);
  if (!content) return std::unexpected(content.error());
  if (!*content) return failOs("open", path, ENOENT);
  return std::move(**content);
}

Status makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return failOs("mkdir", path, ENOENT);
  // Each prefix ending before a '/', then the whole path; existing
  // directories are only looked at, so a read-only parent does not matter.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (auto ok = makeDirectory(prefix, mode); !ok) return ok;
    }
    if (end == std::string::npos) return {};
  }
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t modeForNew,
                           ExistingMode existingMode, AfterPowerCut afterPowerCut) {
  // lstat: what stands at the path is replaced, a link as much as a file.
  std::optional<struct stat> existing;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) existing = st;
  } else if (errno != ENOENT) {
    return failOs("stat", path, errno);
  }
  mode_t mode = existing ? existing->st_mode & 07777 : 0;
  if (existingMode == ExistingMode::narrowed) mode &= modeForNew;

  auto temporary = createTemporaryBeside(path, modeForNew);
  if (!temporary) return std::unexpected(temporary.error());
  Descriptor file(temporary->fd);

  auto filled = fillTemporary(file, bytes, path, existing, mode);
  if (filled && ::rename(temporary->path.c_str(), path.c_str()) != 0) {
    filled = failOs("rename", path, errno);
  }
  if (!filled) {
    ::unlink(temporary->path.c_str());
    return filled;
  }
  if (afterPowerCut == AfterPowerCut::oldOrNewFile) return {};
  return syncDirectory(parentOf(path));
}

Status checkReplaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno != ENOENT) return failOs("stat", path, errno);
  auto temporary = createTemporaryBeside(path, 0600);
  if (!temporary) return std::unexpected(temporary.error());
  ::close(temporary->fd);
  if (::unlink(temporary->path.c_str()) != 0) return failOs("remove", temporary->path, errno);
  return {};
}

Result<Links> checkFileLocation(const std::string& path, Access access) {
  if (::geteuid() != 0) return Links::follow;
  std::optional<uid_t> serviceUser;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (access == Access::read && (st.st_mode & 022) != 0) {
        return fail("{}: the file is writable by group or others (mode {:04o})", path,
                    st.st_mode & 07777);
      }
      if (st.st_uid != 0) serviceUser = st.st_uid;
    }
  } else if (errno != ENOENT) {
    return failOs("stat", path, errno);
  }

  // The directories as they really are, from the file's own up to "/".
  char resolved[PATH_MAX];
  if (::realpath(parentOf(path).c_str(), resolved) == nullptr) {
    if (errno == ENOENT) return Links::follow;  // nothing there to read or replace
    return failOs("stat", parentOf(path), errno);
  }
  bool ownDirectory = true;
  bool rootAlone = true;  // whether only root can add or swap entries of the file's directory
  for (std::string dir = resolved;; dir = parentOf(dir)) {
    if (::stat(dir.c_str(), &st) != 0) return failOs("stat", dir, errno);
    if (st.st_uid != 0 && st.st_uid != serviceUser) {
      return fail("{}: directory {} belongs to uid {}, not to root or to the file's owner", path,
                  dir, st.st_uid);
    }
    const bool othersWrite = (st.st_mode & 022) != 0;
    if (othersWrite && (ownDirectory || (st.st_mode & S_ISVTX) == 0)) {
      return fail("{}: directory {} is writable by group or others (mode {:04o})", path, dir,
                  st.st_mode & 07777);
    }
    if (ownDirectory) rootAlone = st.st_uid == 0;
    ownDirectory = false;
    if (dir == "/") break;
  }
  return rootAlone ? Links::follow : Links::refuse;
}

bool isAccessDenied(const Error& error) {
  return error.kind == ErrorKind::accessDenied;
}

std::optional<FileVersion> settledVersionOf(const std::string& path) {
  struct stat st {};
  // The coarse clock is the one file times are taken from.
  timespec now{};
  if (::stat(path.c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
    return std::nullopt;
  }
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
  };
  if (nanoseconds(now) - nanoseconds(st.st_ctim) < kNanosecondsPerSecond) return std::nullopt;
  return FileVersion{.device = st.st_dev,
                     .inode = st.st_ino,
                     .size = st.st_size,
                     .modifiedSeconds = st.st_mtim.tv_sec,
                     .modifiedNanoseconds = st.st_mtim.tv_nsec,
                     .changedSeconds = st.st_ctim.tv_sec,
                     .changedNanoseconds = st.st_ctim.tv_nsec};
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
  Descriptor d(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (d.get() < 0) return failOs("open", path, errno);
  DIR* dir = ::fdopendir(d.get());
  if (dir == nullptr) return failOs("open", path, errno);
  (void)d.release();
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (error != 0) return failOs("read", path, error);
  return names;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failOs("remove", path, errno);
  return {};
}

}  // namespace halvane
