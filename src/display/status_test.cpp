#include "display/status.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/ansi.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using namespace std::chrono_literals;
using testing::FixedClock;

const Timestamp kNow = Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 3600);
const FixedClock kClock(kNow);

// clang-format off
#define R ANSI_RESET
#define B ANSI_BOLD
#define HEADER                                \
  B ANSI_RED "🚩 Halvane Agent Status" R "\n" \
  "────────────────────────────────────────\n"
// clang-format on

TEST(PrintAgentStatus, NeverCheckedInNorScanned) {
  std::string out;
  printAgentStatus(out, "00000000-0000-0000-0000-000000000000", "", Timestamp(), Timestamp(), 42,
                   "offline", kClock);
  // clang-format off
  EXPECT_EQ(out,
            HEADER
            B "Agent ID:" R " 00000000-0000-0000-0000-000000000000\n"
            B "Server:" R " \n"
            B "Status:" R " " ANSI_WHITE "offline" R "\n"
            B "Last Check-in:" R " " ANSI_YELLOW "Never" R "\n"
            B "Last Scan:" R " " ANSI_YELLOW "Never" R "\n"
            "\n");
  // clang-format on
}

TEST(PrintAgentStatus, AgesAndUpdateCountWithAScan) {
  std::string out;
  printAgentStatus(out, "0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b", "https://srv.example", kNow - 90s,
                   testing::inUtc(kNow - 3h - 59min), 7, "online", kClock);
  // clang-format off
  EXPECT_EQ(out,
            HEADER
            B "Agent ID:" R " 0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b\n"
            B "Server:" R " https://srv.example\n"
            B "Status:" R " " ANSI_WHITE "online" R "\n"
            B "Last Check-in:" R " 1 minutes ago\n"
            B "Last Scan:" R " 3 hours ago\n"
            B "Updates Found:" R " " ANSI_YELLOW "7" R "\n"
            "\n");
  // clang-format on
}

TEST(PrintAgentStatus, StatusIsColouredThroughTheSeverityTable) {
  std::string out;
  printAgentStatus(out, "id", "srv", kNow, Timestamp(), 0, "critical", kClock);
  EXPECT_NE(out.find(B "Status:" R " " ANSI_RED "critical" R "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(B "Last Check-in:" R " 0 seconds ago\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace halvane::display
