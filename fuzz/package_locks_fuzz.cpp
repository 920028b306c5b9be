// What apt-get and dnf print when another process holds their lock, as the
// installers read it to wait for the lock and name its holder.

#include <algorithm>
#include <chrono>

#include "fuzz/fuzz_support.h"
#include "installer/package_locks.h"
#include "packages/held_locks.h"

namespace halvane::fuzz {
namespace {

// The holder is "process N" with an optional " (NAME)", and every part of
// the lock came from the output.
void checkLock(const packages::HeldLock& held, std::string_view output,
               std::string_view lockPrefix) {
  FUZZ_CHECK(held.lock.starts_with(lockPrefix) && held.lock.size() > lockPrefix.size(), held.lock);
  FUZZ_CHECK(held.holder.empty() || held.holder.starts_with("process "), held.holder);
  FUZZ_CHECK(held.holder.find('\n') == std::string::npos, held.holder);
  // "process N", N as the output gave it.
  const std::string_view process = std::string_view(held.holder).substr(0, held.holder.find(" ("));
  const std::string_view number = process.substr(std::min<size_t>(process.size(), 8));
  FUZZ_CHECK(output.find(number) != std::string_view::npos, held.holder);
  // The messages that name it can always be made.
  FUZZ_CHECK(!installer::waitingForLock(held, std::chrono::minutes(5)).empty(), held.lock);
  FUZZ_CHECK(!installer::lockStillHeld(held, std::chrono::seconds(3), "exit status 100").empty(),
             held.lock);
}

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  if (const auto apt = packages::aptLockIn(text)) {
    checkLock(*apt, text, "the lock ");
    const std::string_view path = std::string_view(apt->lock).substr(9);
    FUZZ_CHECK(text.find(path) != std::string_view::npos, apt->lock);
  }
  if (const auto dnf = packages::dnfLockIn(text)) {
    checkLock(*dnf, text, "dnf's ");
    FUZZ_CHECK(dnf->lock.ends_with(" lock") && !dnf->holder.empty(), dnf->lock);
  }
  return 0;
}
