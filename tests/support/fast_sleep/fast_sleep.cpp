// Preloaded into the built agent by end-to-end tests: every relative sleep
// lasts HALVANE_TEST_SLEEP_DIVISOR times less, so the loop's jitter and
// polling intervals pass quickly while the program itself stays unchanged.
// The loop sleeps in ppoll, so that a stop request can end the sleep; poll,
// which libcurl and the process runner wait in, is left alone.
//
// HALVANE_TEST_SLEEP_GATE, nanoseconds since the epoch, holds the process's
// first such sleep until that instant: agents started one after the other
// then go on as a fleet restarted in the same instant would.
#include <atomic>
#include <cstdlib>

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

namespace {

timespec shortened(const timespec* requested) {
  const char* text = std::getenv("HALVANE_TEST_SLEEP_DIVISOR");
  long long divisor = text != nullptr ? std::atoll(text) : 1;
  if (divisor < 1) divisor = 1;
  const long long nanos =
      (static_cast<long long>(requested->tv_sec) * 1000000000LL + requested->tv_nsec) / divisor;
  timespec out{};
  out.tv_sec = static_cast<time_t>(nanos / 1000000000LL);
  out.tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return out;
}

template <class Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void waitAtGate() {
  static std::atomic<bool> passed{false};
  if (passed.exchange(true)) return;
  const char* text = std::getenv("HALVANE_TEST_SLEEP_GATE");
  if (text == nullptr) return;
  const long long gate = std::atoll(text);
  static auto sleepUntil =
      real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  const timespec at{.tv_sec = static_cast<time_t>(gate / 1000000000LL),
                    .tv_nsec = static_cast<long>(gate % 1000000000LL)};
  while (sleepUntil(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

extern "C" int nanosleep(const timespec* requested, timespec* remaining) {
  static auto next = real<int (*)(const timespec*, timespec*)>("nanosleep");
  waitAtGate();
  const timespec wait = shortened(requested);
  return next(&wait, remaining);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* requested,
                               timespec* remaining) {
  static auto next = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  if ((flags & TIMER_ABSTIME) != 0) return next(clock, flags, requested, remaining);
  waitAtGate();
  const timespec wait = shortened(requested);
  return next(clock, flags, &wait, remaining);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static auto next = real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (timeout == nullptr) return next(fds, count, timeout, mask);
  waitAtGate();
  const timespec wait = shortened(timeout);
  return next(fds, count, &wait, mask);
}
