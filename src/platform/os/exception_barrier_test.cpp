/*
 * Runs both barriers with bodies that return and bodies that throw. The value wrapper must hand
 * results and ordinary errors through unchanged and turn a throw into an error of kind internal.
 * The exit-status wrapper must log nothing on a normal return and one line on a throw.
 */
#include "platform/os/exception_barrier.h"

#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "support/journal_stream.h"

namespace halvane {
namespace {

TEST(ExceptionsAsErrors, AnEscapingExceptionBecomesTheInternalError) {
  const struct {
    const char* name;
    std::function<Result<int>()> body;
    Result<int> expected;
  } cases[] = {
      {"Value", [] { return Result<int>(7); }, 7},
      {"Error", []() -> Result<int> { return fail("no"); }, std::unexpected(Error{"no"})},
      {"StandardException",
       []() -> Result<int> { throw std::length_error("basic_string::_M_create"); },
       std::unexpected(Error{"internal error: basic_string::_M_create", ErrorKind::internal})},
      {"BadAlloc", []() -> Result<int> { throw std::bad_alloc(); },
       std::unexpected(Error{"internal error: std::bad_alloc", ErrorKind::internal})},
      {"NoStandardException", []() -> Result<int> { throw 42; },
       std::unexpected(Error{"internal error: unknown exception", ErrorKind::internal})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exceptionsAsErrors(c.body), c.expected);
  }
  // The wrapper's return type follows the body's, so the same template has to build a Status from
  // the error as well as a Result.
  const Status thrown = exceptionsAsErrors([]() -> Status { throw std::out_of_range("at"); });
  EXPECT_EQ(thrown, Status(std::unexpected(Error{"internal error: at", ErrorKind::internal})));
}

TEST(ExitStatusContaining, AnEscapingExceptionIsOneLineAndStatusOne) {
  const testing::ScopedJournal journal;  // with its priority
  log::Capture logged;
  EXPECT_EQ(exitStatusContaining([] { return 3; }), 3);
  // Status 3 is not zero, yet nothing is logged: only an escaping exception counts as a fault.
  EXPECT_EQ(logged.messages(), "");
  EXPECT_EQ(
      exitStatusContaining([]() -> int { throw std::length_error("basic_string::_M_create"); }), 1);
  // 6 is the syslog number for informational messages, the level exitStatusContaining logs at.
  EXPECT_EQ(logged.text(), "<6>internal error: basic_string::_M_create\n");
}

}  // namespace
}  // namespace halvane
