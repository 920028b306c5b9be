/*
 * Checks two things about ManifestCache: when an entry stops being live, and which lock each call
 * takes. Time stands still unless a test advances the `now` of its TestClock, so expiry can be
 * tested to the nanosecond. The fixture's cache is built on WatchedMutex, whose log and hook are
 * static because the cache makes its own mutex and gives no access to it. The fixture resets both
 * before each test.
 */
#include "scanner/manifest_cache.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::scanner {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;

// The function returned holds a pointer to this object, so the clock must stay in place for as
// long as a cache uses it.
struct TestClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SteadyClock function() {
    return [this] { return now; };
  }
};

// A shared mutex that logs how it is taken, refuses to deadlock on a thread
// that asks for the exclusive lock while holding the shared one, and can run
// a hook just before the exclusive lock is taken.
class WatchedMutex {
 public:
  static inline std::vector<std::string> log;
  static inline std::function<void()> beforeLock;
  // One flag per thread: a shared lock held by another thread is an ordinary wait, only one held
  // by the caller itself would deadlock.
  static inline thread_local bool holdsShared = false;

  void lock() {
    if (holdsShared) {
      log.push_back("lock while holding shared");
      ADD_FAILURE() << "exclusive lock asked for while holding the shared one";
      return;
    }
    // The hook is taken out before it runs, since the store it makes comes through lock() too and
    // would otherwise run it again. It runs before mutex_ is taken, so that this store can get the
    // lock.
    if (auto hook = std::exchange(beforeLock, nullptr)) hook();
    mutex_.lock();
    log.push_back("lock");
  }
  void unlock() {
    log.push_back("unlock");
    mutex_.unlock();
  }
  void lock_shared() {
    mutex_.lock_shared();
    holdsShared = true;
    log.push_back("lock_shared");
  }
  void unlock_shared() {
    log.push_back("unlock_shared");
    holdsShared = false;
    mutex_.unlock_shared();
  }

 private:
  std::shared_mutex mutex_;
};

class ManifestCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The statics outlive each fixture, so what an earlier test logged would show up here.
    WatchedMutex::log.clear();
    WatchedMutex::beforeLock = nullptr;
  }
  // Declared before cache_, whose initializer uses it, and so also destroyed after it.
  TestClock clock_;
  ManifestCache<std::string, WatchedMutex> cache_{clock_.function()};
};

TEST_F(ManifestCacheTest, EntryLivesUntilItsExpiryAndNotBeyond) {
  EXPECT_EQ(cache_.get("r/app:1"), std::nullopt);
  cache_.set("r/app:1", "sha256:1", minutes(5));
  // Now equals the expiry exactly, and get() drops an entry only when its expiry is before now.
  // One nanosecond more, below, makes it expired.
  clock_.now += minutes(5);
  EXPECT_EQ(cache_.get("r/app:1"), "sha256:1") << "expiry itself is still live";
  EXPECT_EQ(cache_.get("r/app:2"), std::nullopt);
  clock_.now += nanoseconds(1);
  EXPECT_EQ(cache_.get("r/app:1"), std::nullopt);
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(ManifestCacheTest, LookupsShareTheLockAndStoresTakeItAlone) {
  cache_.set("k", "v", minutes(5));
  EXPECT_EQ(cache_.get("k"), "v");
  EXPECT_THAT(WatchedMutex::log, ElementsAre("lock", "unlock", "lock_shared", "unlock_shared"));
}

TEST_F(ManifestCacheTest, ExpiredEntryIsRemovedUnderTheExclusiveLock) {
  cache_.set("k", "v", minutes(5));
  clock_.now += minutes(6);
  // Leaves out the "lock" and "unlock" of the store above.
  WatchedMutex::log.clear();
  EXPECT_EQ(cache_.get("k"), std::nullopt);
  EXPECT_EQ(cache_.size(), 0u);
  // The first four entries are get(): a shared look, then removal under the exclusive lock. The
  // last pair is size().
  EXPECT_THAT(WatchedMutex::log, ElementsAre("lock_shared", "unlock_shared", "lock", "unlock",
                                             "lock_shared", "unlock_shared"));
}

TEST_F(ManifestCacheTest, FreshValueStoredBeforeTheRemovalSurvives) {
  cache_.set("k", "old", minutes(5));
  clock_.now += minutes(6);
  // Another thread stores a fresh answer between the shared lookup and the removal.
  WatchedMutex::beforeLock = [this] {
    // The join makes the store complete before get() goes on to take the exclusive lock, so its
    // second find meets the fresh entry.
    std::thread([this] { cache_.set("k", "fresh", minutes(5)); }).join();
  };
  EXPECT_EQ(cache_.get("k"), "fresh");
  EXPECT_EQ(cache_.get("k"), "fresh");
}

TEST(ManifestCache, StoreReplacesTheOldEntryAndItsExpiry) {
  TestClock clock;
  ManifestCache<std::string> cache(clock.function());
  cache.set("k", "a", minutes(5));
  clock.now += minutes(4);
  cache.set("k", "b", minutes(5));
  // Eight minutes after the first store: past the expiry of "a" at five, before that of "b" at
  // nine.
  clock.now += minutes(4);
  EXPECT_EQ(cache.get("k"), "b");
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace halvane::scanner
