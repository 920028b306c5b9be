/*
 * Replaces a file through a temporary file beside it, and reads a whole file into memory. A write
 * runs in a fixed order of create, set permissions, write, flush, close and rename, and the first
 * failing step ends it with the temporary file removed. Both directions hold their descriptors in
 * Fd, so early returns do not leak them, and turn errno into a message at the point of failure.
 */
#include "devserver/atomic_write.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvane::devserver {
namespace {

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
std::string osError(std::string_view what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

// "a/b.json" gives "a", "/b.json" gives "/", and a bare "b.json" gives "." because it lies in the
// working directory.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes the descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a late write error) is seen.
  bool close() {
    const int fd = fd_;
    // Forgotten before closing, even if that fails: a second close in the destructor could hit a
    // descriptor another thread has just been given the same number for.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("cannot write", path));
    }
    // write() may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The same directory means the same file system, which rename() needs. mkostemp() overwrites the
  // X characters in place, so temp then holds the real name.
  std::string temp = path + ".tmp.XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(osError("cannot create temporary file for", path));
  auto ok = [&]() -> Status {
    if (::fchmod(fd.get(), mode) != 0) return fail(osError("cannot set permissions of", temp));
    if (auto w = writeAll(fd.get(), data, temp); !w) return w;
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) return fail(osError("cannot flush", temp));
    if (!fd.close()) return fail(osError("cannot close", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(osError("cannot rename to", path));
    return {};
  }();
  if (!ok) {
    ::unlink(temp.c_str());
    return ok;
  }
  // The rename is durable only once the directory entry is on disk.
  const std::string dir = directoryOf(path);
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) return fail(osError("cannot flush", dir));
  return {};
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(osError("cannot open", path));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("cannot read", path));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace halvane::devserver
