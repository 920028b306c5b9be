/*
 * Pins down the text, kind and errno that osError gives for a range of system errors, and checks
 * that wrapping an error adds to its text only. Expected values are written out as whole Error
 * objects, so a change in any field shows up as a failed comparison.
 */
#include "platform/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(OsError, OneLowerCaseFormWithThePathOrWithout) {
  // The expected errors are initialised by position: message, kind, errorNumber. httpStatus is
  // left out and stays 0, as osError does not set it.
  const struct {
    Error made;
    Error expected;
  } cases[] = {
      {osError("open", "/etc/ostrelle/config.json", EACCES),
       {"open /etc/ostrelle/config.json: permission denied", ErrorKind::accessDenied, EACCES}},
      {osError("rename", "/var/lib/ostrelle/x", EPERM),
       {"rename /var/lib/ostrelle/x: operation not permitted", ErrorKind::accessDenied, EPERM}},
      {osError("open", "/missing", ENOENT),
       {"open /missing: no such file or directory", ErrorKind::notFound, ENOENT}},
      {osError("connect", "/run/x.sock", ETIMEDOUT),
       {"connect /run/x.sock: connection timed out", ErrorKind::timedOut, ETIMEDOUT}},
      {osError("mkdir", "/etc/x", ENOTDIR),
       {"mkdir /etc/x: not a directory", ErrorKind::plain, ENOTDIR}},
      {osError("read", "/dev/sdz", EIO),
       {"read /dev/sdz: input/output error", ErrorKind::plain, EIO}},
      // An abbreviation keeps its capitals.
      {osError("mount", "/srv", EDOTDOT),
       {"mount /srv: RFS specific error", ErrorKind::plain, EDOTDOT}},
      {osError("pipe", EMFILE), {"pipe: too many open files", ErrorKind::plain, EMFILE}},
      {osError("sock_diag: dump", EACCES),
       {"sock_diag: dump: permission denied", ErrorKind::accessDenied, EACCES}},
      // A number the system has no text for still says which it was.
      {osError("wait", 4000), {"wait: errno 4000", ErrorKind::plain, 4000}},
  };
  // Compares all the fields through Error's defaulted equality; on a mismatch GoogleTest prints
  // both sides with PrintTo.
  for (const auto& c : cases)
    EXPECT_EQ(c.made, c.expected);
  // The failOs overloads must carry exactly the error that osError builds from the same arguments.
  EXPECT_EQ(failOs("open", "/x", ENOENT).error(), osError("open", "/x", ENOENT));
  EXPECT_EQ(failOs("pipe", EMFILE).error(), osError("pipe", EMFILE));
}

// A layer's prefix changes the text only: what the cause was stays readable
// however many layers wrap it.
TEST(Wrap, KeepsTheCausesKindErrnoAndStatus) {
  // The causes differ in which fields are set: one has an errno, one an HTTP status, the others a
  // kind at most, so a field dropped by wrap is noticed.
  const Error causes[] = {
      Error{"plain words"},
      osError("open", "/etc/ostrelle/config.json", EACCES),
      Error{"failed to get commands: 401 Unauthorized - x", ErrorKind::refusedByServer, 0, 401},
      Error{"apt-get timed out after 10 minutes", ErrorKind::timedOut},
      Error{R"(cannot read "id": invalid UUID length: 0)", ErrorKind::invalidInput},
      Error{"internal error: std::bad_alloc", ErrorKind::internal},
  };
  for (const Error& cause : causes) {
    SCOPED_TRACE(cause.message);
    const Error once = wrap("failed to read config", cause);
    // The parentheses around the expected Error keep the commas inside its braces from splitting
    // the macro's arguments.
    EXPECT_EQ(once, (Error{"failed to read config: " + cause.message, cause.kind, cause.errorNumber,
                           cause.httpStatus}));
    // Wraps the already wrapped error, so the newest prefix stands first and the original text
    // last.
    const Error twice = failWrapped("Failed to load configuration", once).error();
    EXPECT_EQ(twice.message,
              "Failed to load configuration: failed to read config: " + cause.message);
    EXPECT_EQ(twice.kind, cause.kind);
    EXPECT_EQ(twice.errorNumber, cause.errorNumber);
    EXPECT_EQ(twice.httpStatus, cause.httpStatus);
  }
}

}  // namespace
}  // namespace halvane
