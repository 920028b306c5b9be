// Preloaded into the built agent by end-to-end tests: every relative sleep
// lasts HALVANE_TEST_SLEEP_DIVISOR times less, so the loop's jitter and
// polling intervals pass quickly while the program itself stays unchanged.
// The loop sleeps in ppoll, so that a stop request can end the sleep; poll,
// which libcurl and the process runner wait in, is left alone.
#include <cstdlib>

#include <dlfcn.h>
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

}  // namespace

extern "C" int nanosleep(const timespec* requested, timespec* remaining) {
  static auto next = real<int (*)(const timespec*, timespec*)>("nanosleep");
  const timespec wait = shortened(requested);
  return next(&wait, remaining);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* requested,
                               timespec* remaining) {
  static auto next = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  if ((flags & TIMER_ABSTIME) != 0) return next(clock, flags, requested, remaining);
  const timespec wait = shortened(requested);
  return next(clock, flags, &wait, remaining);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static auto next = real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (timeout == nullptr) return next(fds, count, timeout, mask);
  const timespec wait = shortened(timeout);
  return next(fds, count, &wait, mask);
}
