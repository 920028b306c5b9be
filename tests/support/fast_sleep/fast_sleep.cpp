// Preloaded into the built agent by end-to-end tests: every relative sleep
// lasts HALVANE_TEST_SLEEP_DIVISOR times less, so the loop's jitter and
// polling intervals pass quickly while the program itself stays unchanged.
// The loop sleeps in ppoll, so that a stop request can end the sleep; poll,
// which libcurl and the process runner wait in, is left alone.
//
// With HALVANE_TEST_CLOCK_SPEEDUP the wall clock (CLOCK_REALTIME) runs that
// many times faster from HALVANE_TEST_CLOCK_EPOCH on (nanoseconds since 1970;
// the process's first reading when unset), so that what the agent measures
// in wall time passes as quickly as its sleeps, on one time line for every
// run that shares the epoch; the monotonic clocks, which every time-out is
// measured on, keep their pace.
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

// The whole number in the variable; 1 when it is unset or below 1.
long long factorFrom(const char* variable) {
  const char* text = std::getenv(variable);
  const long long factor = text != nullptr ? std::atoll(text) : 1;
  return factor < 1 ? 1 : factor;
}

timespec shortened(const timespec* requested) {
  const long long divisor = factorFrom("HALVANE_TEST_SLEEP_DIVISOR");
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

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  static auto next = real<int (*)(clockid_t, timespec*)>("clock_gettime");
  const int result = next(clock, now);
  if (result != 0 || clock != CLOCK_REALTIME) return result;
  static const long long factor = factorFrom("HALVANE_TEST_CLOCK_SPEEDUP");
  if (factor == 1) return result;
  constexpr long long kBillion = 1000000000LL;
  const long long nanos = static_cast<long long>(now->tv_sec) * kBillion + now->tv_nsec;
  static const long long start = [&] {
    const char* epoch = std::getenv("HALVANE_TEST_CLOCK_EPOCH");
    return epoch != nullptr ? std::atoll(epoch) : nanos;
  }();
  const long long sped = start + (nanos - start) * factor;
  now->tv_sec = static_cast<time_t>(sped / kBillion);
  now->tv_nsec = static_cast<long>(sped % kBillion);
  return result;
}
