#include "platform/os/stop_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/os/service_manager.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Written by the handlers; everything they touch is safe to use there.
volatile std::sig_atomic_t gStopSignal = 0;
int gWakeRead = -1;
int gWakeWrite = -1;
std::atomic<pid_t> gChildGroup{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void onGracefulSignal(int number) {
  const int saved = errno;
  if (gStopSignal == 0) gStopSignal = number;
  if (gWakeWrite >= 0) {
    const char byte = 1;
    // A full pipe is as readable as one byte.
    (void)!::write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

// SA_RESETHAND has put the default action back: raising the signal again
// ends the process by it as soon as the handler returns.
extern "C" void onImmediateSignal(int number) {
  const pid_t group = gChildGroup.load();
  if (group > 0) ::kill(-group, SIGTERM);
  (void)::raise(number);
}

std::unexpected<Error> systemError(const char* what) {
  const int error = errno;
  return failOs(fmt::format("stop signals: {}", what), error);
}

Status install(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  if (::sigaction(number, &action, nullptr) != 0) return systemError("sigaction");
  return {};
}

Status makeWakePipe() {
  if (gWakeRead >= 0) return {};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return systemError("pipe");
  gWakeRead = ends[0];
  gWakeWrite = ends[1];
  return {};
}

timespec toTimespec(milliseconds duration) {
  return timespec{.tv_sec = static_cast<time_t>(duration.count() / 1000),
                  .tv_nsec = static_cast<long>(duration.count() % 1000) * 1000000L};
}

}  // namespace

Status handleStopSignals(StopMode mode) {
  if (mode == StopMode::graceful) {
    if (auto made = makeWakePipe(); !made) return made;
    for (const int number : {SIGTERM, SIGINT}) {
      // Restarted calls keep reads and writes of files whole; the waits that
      // must end early watch the pipe.
      if (auto done = install(number, onGracefulSignal, SA_RESTART); !done) return done;
    }
    return {};
  }
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (auto done = install(number, onImmediateSignal, SA_RESETHAND); !done) return done;
  }
  return {};
}

bool stopRequested() {
  return gStopSignal != 0;
}

int stopSignal() {
  return gStopSignal;
}

int stopRequestFd() {
  return gWakeRead;
}

bool sleepUnlessStopped(milliseconds duration) {
  milliseconds left = duration;
  while (!stopRequested()) {
    if (left <= milliseconds(0)) return false;
    const milliseconds slice = std::min(left, longestWaitWithoutFeeding());
    const timespec wait = toTimespec(slice);
    pollfd wake{.fd = gWakeRead, .events = POLLIN, .revents = 0};
    const auto started = steady_clock::now();
    const int rc =
        ::ppoll(gWakeRead >= 0 ? &wake : nullptr, gWakeRead >= 0 ? 1 : 0, &wait, nullptr);
    if (rc == 0) {
      left -= slice;
    } else {
      // Woken early by a signal: what passed is taken off.
      left -= std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
    }
    feedWatchdog();
  }
  return true;
}

void clearStopRequest() {
  gStopSignal = 0;
  if (gWakeRead < 0) return;
  char buffer[64];
  while (::read(gWakeRead, buffer, sizeof buffer) > 0) {
  }
}

void setRunningChildGroup(pid_t group) {
  gChildGroup.store(group);
}

}  // namespace halvane
