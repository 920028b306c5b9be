/*
 * Tests the service state record and its recorder against real files in a temporary directory. The
 * first tests call load and save directly and check the round trip and the prefix of each error.
 * The recorder tests share a fixture with a clock moved by hand, so the one-minute write period
 * can be checked to the second. They judge the recorder by loading the file again after a step,
 * because its own state is private.
 */
#include "cache/service_state.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/log.h"
#include "support/fixed_clock.h"
#include "support/flush_recorder.h"
#include "support/journal_stream.h"
#include "support/temp_dir.h"

namespace halvane::cache {
namespace {

using testing::FixedClock;
using testing::FlushRecorder;
using ::testing::StartsWith;
using testing::TempDir;
using namespace std::chrono_literals;

// The last argument is the zone offset in seconds: 3600 comes out as +01:00 in the JSON expected
// below.
const Timestamp kStart = Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 3600);

TEST(ServiceState, MissingFileIsTheZeroRecordAndASaveReadsBack) {
  TempDir dir;
  // These nested directories do not exist yet, so the load meets a missing path and the save has
  // to create the whole chain.
  const std::string at = dir.file("var/lib/ostrelle");
  auto missing = ServiceState::load(at);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_TRUE(missing->lastCheckIn.isZero());
  EXPECT_TRUE(missing->lastScanTime.isZero());
  EXPECT_EQ(missing->updateCount, 0);

  // 1500 ms after 10:15:30 is written as 10:15:31.5. The scan time is left out, so it stays zero
  // and is written as a date in year 1.
  const ServiceState saved{.lastCheckIn = kStart + 1500ms, .updateCount = 7};
  ASSERT_TRUE(saved.save(at));
  EXPECT_EQ(readFile(at + "/service_state.json").value(),
            "{\n"
            "  \"last_check_in\": \"2025-03-01T10:15:31.5+01:00\",\n"
            "  \"last_scan_time\": \"0001-01-01T00:00:00Z\",\n"
            "  \"update_count\": 7\n"
            "}");
  auto loaded = ServiceState::load(at);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->lastCheckIn, saved.lastCheckIn);
  EXPECT_TRUE(loaded->lastScanTime.isZero());
  EXPECT_EQ(loaded->updateCount, 7);
}

TEST(ServiceState, BrokenFilesAndUnwritableDirectoriesAreErrors) {
  TempDir dir;
  // Well-formed JSON with a string where the count belongs, so the failure comes from parsing and
  // not from reading.
  dir.write("state/service_state.json", R"({"update_count": "seven"})");
  auto broken = ServiceState::load(dir.file("state"));
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message, StartsWith("failed to parse service state: "));

  // A regular file in the parent's place makes mkdir fail even for root, which a directory without
  // write permission would not.
  const std::string file = dir.write("plain", "x");
  auto saved = ServiceState{}.save(file + "/sub");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, StartsWith("failed to create cache directory: mkdir "));
}

// Each failure names the service state, not the file store's other files.
TEST(ServiceState, ReadAndWriteFailuresNameTheServiceState) {
  TempDir dir;
  // A directory where the file belongs can be neither read nor replaced.
  ASSERT_TRUE(makeDirectories(dir.file("blocked/service_state.json"), 0755));
  auto unreadable = ServiceState::load(dir.file("blocked"));
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message, StartsWith("failed to read service state: "));
  // The directory itself exists here, so the save gets past creating it and fails with the write
  // prefix.
  auto unreplaceable = ServiceState{}.save(dir.file("blocked"));
  ASSERT_FALSE(unreplaceable);
  EXPECT_THAT(unreplaceable.error().message, StartsWith("failed to write service state: "));

  // A time stamp beyond year 9999 cannot be written.
  const ServiceState farFuture{.lastScanTime = Timestamp::fromCivil({10000, 1, 1, 0, 0, 0}, 0)};
  auto unencodable = farFuture.save(dir.path());
  ASSERT_FALSE(unencodable);
  EXPECT_THAT(unencodable.error().message, StartsWith("failed to write service state: "));
  // The outer value() requires the look-up itself to succeed; the empty optional inside means the
  // failed encoding left no file behind.
  EXPECT_FALSE(readFileIfExists(dir.file("service_state.json")).value().has_value());
}

class RecorderTest : public ::testing::Test {
 protected:
  // Loads the file afresh on each call. A failed load marks the test as failed and yields the zero
  // record, so the caller's comparisons still run.
  ServiceState onDisk() const {
    auto state = ServiceState::load(dir.path());
    EXPECT_TRUE(state) << state.error().message;
    return state.value_or(ServiceState{});
  }

  TempDir dir;
  // The recorder keeps a reference to this clock, so moving it here changes the time the recorder
  // sees.
  FixedClock clock{kStart};
  log::Capture logged;
};

TEST_F(RecorderTest, CheckInsAreWrittenAtMostOnceAMinuteAndScansAtOnce) {
  ServiceStateRecorder recorder(dir.path(), clock);
  // The first check-in is written whatever the time, as there is no earlier write to measure from.
  recorder.checkedIn();
  EXPECT_EQ(onDisk().lastCheckIn, kStart);

  // Rapid polling: check-ins every five seconds reach the file once a minute.
  for (int i = 1; i <= 11; ++i) {
    clock.advance(5s);
    recorder.checkedIn();
  }
  EXPECT_EQ(onDisk().lastCheckIn, kStart) << "55 s later";
  // Exactly 60 s after the first write: the period has to be over, not exceeded, for a check-in to
  // be written.
  clock.advance(5s);
  recorder.checkedIn();
  EXPECT_EQ(onDisk().lastCheckIn, kStart + 60s);

  // A scan is written at once, with the check-in held back since.
  clock.advance(5s);
  // Only 5 s after the last write, so this check-in stays in memory until the scan at 85 s writes
  // the whole record.
  recorder.checkedIn();
  clock.advance(20s);
  recorder.scanned(4);
  EXPECT_EQ(onDisk().lastCheckIn, kStart + 65s);
  EXPECT_EQ(onDisk().lastScanTime, kStart + 85s);
  EXPECT_EQ(onDisk().updateCount, 4);

  // A clock set back does not hold the writes back.
  clock.set(kStart - 1h);
  // The time since the last write is now negative; counted as a short wait, it would block
  // check-ins for over an hour.
  recorder.checkedIn();
  EXPECT_EQ(onDisk().lastCheckIn, kStart - 1h);
  EXPECT_EQ(logged.messages(), "");
}

// A check-in time that a power cut takes back is made good by the next
// check-in; a scan's result is not asked for again.
TEST_F(RecorderTest, OnlyAScanWaitsUntilItsFileIsOnDisk) {
  ServiceStateRecorder recorder(dir.path(), clock);
  const auto directoriesFlushed = [](const FlushRecorder& recorded) {
    int directories = 0;
    for (const FlushRecorder::Flush& flush : recorded.flushes())
      directories += flush.directory ? 1 : 0;
    return directories;
  };
  {
    // The inner scope ends this recording before the one for the scan begins, so the two counts
    // stay apart.
    FlushRecorder checkIn(dir.file("service_state.json"));
    recorder.checkedIn();
    EXPECT_EQ(onDisk().lastCheckIn, kStart);
    EXPECT_EQ(checkIn.flushes().size(), 1u) << "the new bytes alone";
    EXPECT_EQ(directoriesFlushed(checkIn), 0);
  }
  FlushRecorder scan(dir.file("service_state.json"));
  recorder.scanned(3);
  EXPECT_EQ(onDisk().updateCount, 3);
  // One flush for the new file's bytes and one for its directory, so that the replacement itself
  // survives a power cut.
  EXPECT_EQ(scan.flushes().size(), 2u);
  EXPECT_EQ(directoriesFlushed(scan), 1);
}

TEST_F(RecorderTest, StartsFromTheFileAndReportsAFailingWriteOnce) {
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  ASSERT_TRUE((ServiceState{.lastScanTime = kStart - 2h, .updateCount = 9}).save(dir.path()));
  ServiceStateRecorder recorder(dir.path(), clock);
  // A check-in rewrites the whole file, so the earlier scan survives only because the constructor
  // loaded it.
  recorder.checkedIn();
  EXPECT_EQ(onDisk().lastCheckIn, kStart);
  EXPECT_EQ(onDisk().lastScanTime, kStart - 2h);
  EXPECT_EQ(onDisk().updateCount, 9);

  // The directory's place is taken by a file: every write fails, one warning.
  const std::string blocked = dir.write("blocked", "x");
  ServiceStateRecorder failing(blocked, clock);
  const testing::ScopedJournal journal;
  failing.scanned(1);
  failing.scanned(2);
  EXPECT_EQ(logged.text(),
            "<4>Warning: Failed to save service state: failed to create cache "
            "directory: mkdir " +
                blocked + ": not a directory\n");

  // With an empty directory name the recorder returns before any save, so no further warning may
  // appear.
  ServiceStateRecorder nowhere("", clock);
  nowhere.checkedIn();
  nowhere.scanned(3);
  // The search starts at offset 1 to step over the one warning expected at the start.
  EXPECT_EQ(logged.messages().find("Warning", 1), std::string::npos);
}

}  // namespace
}  // namespace halvane::cache
