#include "support/flush_recorder.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvane::testing {
namespace {

struct Recording {
  std::mutex mutex;
  bool active = false;
  std::string watched;
  std::vector<FlushRecorder::Flush> flushes;
};

Recording& recording() {
  static Recording instance;
  return instance;
}

std::optional<std::string> contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void note(int fd) {
  Recording& r = recording();
  const std::lock_guard lock(r.mutex);
  if (!r.active) return;
  FlushRecorder::Flush flush;
  char target[4096];
  const ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (n > 0) flush.path.assign(target, static_cast<size_t>(n));
  struct stat info {};
  flush.directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  flush.watchedContent = contentOf(r.watched);
  r.flushes.push_back(std::move(flush));
}

}  // namespace

FlushRecorder::FlushRecorder(std::string watched) {
  Recording& r = recording();
  const std::lock_guard lock(r.mutex);
  r.active = true;
  r.watched = std::move(watched);
  r.flushes.clear();
}

FlushRecorder::~FlushRecorder() {
  Recording& r = recording();
  const std::lock_guard lock(r.mutex);
  r.active = false;
}

std::vector<FlushRecorder::Flush> FlushRecorder::flushes() const {
  Recording& r = recording();
  const std::lock_guard lock(r.mutex);
  return r.flushes;
}

}  // namespace halvane::testing

// Takes the C library's place for the whole test program.
extern "C" int fsync(int fd) {
  halvane::testing::note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
