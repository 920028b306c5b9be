/*
 * Moves the notification settings from the environment into one process-wide record, then sends
 * state lines and watchdog feeds as unix datagrams. adoptServiceManager has to run first: until it
 * has stored a socket path, sends succeed without doing anything and the watchdog stays off.
 * Feeding goes through the same send as any other state.
 */
#include "platform/os/service_manager.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvane {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct ServiceManager {
  std::string socketPath;
  microseconds watchdog{0};
  steady_clock::time_point lastFed;
};

ServiceManager& manager() {
  static ServiceManager instance;
  return instance;
}

std::string takeVariable(const char* name) {
  const char* value = std::getenv(name);
  // The text is copied before unsetenv, after which the pointer from getenv may no longer be
  // valid. Unset and empty variables both come out empty.
  std::string text = value != nullptr ? value : "";
  ::unsetenv(name);
  return text;
}

template <class T>
bool parseNumber(const std::string& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "400" passes, "400us" stops early and fails.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

void adoptServiceManager() {
  ServiceManager& m = manager();
  m.socketPath = takeVariable("NOTIFY_SOCKET");
  const std::string interval = takeVariable("WATCHDOG_USEC");
  const std::string owner = takeVariable("WATCHDOG_PID");
  // A repeated adoption starts with the watchdog off, so an early return leaves no old interval
  // behind.
  m.watchdog = microseconds(0);
  uint64_t usec = 0;
  if (m.socketPath.empty() || !parseNumber(interval, usec) || usec == 0) return;
  if (pid_t pid = 0; !owner.empty() && (!parseNumber(owner, pid) || pid != ::getpid())) return;
  m.watchdog = microseconds(usec);
  m.lastFed = steady_clock::now();
}

Status notifyServiceManager(std::string_view state) {
  const std::string& path = manager().socketPath;
  if (path.empty()) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // "@name" is an abstract socket: a leading NUL instead of the "@".
  if ((path.front() != '/' && path.front() != '@') || path.size() >= sizeof address.sun_path) {
    return fail("notify {}: not a socket address", path);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path.front() == '@') address.sun_path[0] = '\0';
  // A path counts its closing NUL; an abstract name does not, since a further NUL would become
  // part of the name. "/ab" adds 4 to the offset, "@ab" adds 3.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                             (path.front() == '/' ? 1 : 0));

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    return failOs(fmt::format("notify {}: socket", path), error);
  }
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (sent < 0) return failOs("notify", path, error);
  return {};
}

void feedWatchdog() {
  ServiceManager& m = manager();
  if (m.watchdog.count() == 0) return;
  const auto now = steady_clock::now();
  if (now - m.lastFed < m.watchdog / 4) return;
  m.lastFed = now;
  (void)notifyServiceManager("WATCHDOG=1");
}

milliseconds longestWaitWithoutFeeding() {
  const microseconds watchdog = manager().watchdog;
  if (watchdog.count() == 0) return std::chrono::hours(1);
  // A quarter of 400 microseconds is cut to 0 ms by the cast; the floor of 1 ms keeps the wait
  // from becoming a busy loop.
  return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(watchdog / 4));
}

}  // namespace halvane
