/*
 * Turns a failed operation and its errno into an Error, and prints errors for test output. Both
 * osError overloads take their text from errnoText and their kind from kindOfErrno, so a number
 * reads and classifies the same with or without a path.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace halvane {
namespace {

// The kind's name as it appears in test output: "accessDenied".
std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::plain:
      return "plain";
    case ErrorKind::notFound:
      return "notFound";
    case ErrorKind::accessDenied:
      return "accessDenied";
    case ErrorKind::timedOut:
      return "timedOut";
    case ErrorKind::unreachable:
      return "unreachable";
    case ErrorKind::refusedByServer:
      return "refusedByServer";
    case ErrorKind::invalidInput:
      return "invalidInput";
    case ErrorKind::internal:
      return "internal";
  }
  // Reached only by a value that is none of the enumerators; without a default case, a compiler
  // can warn when a new kind has no name here.
  return "unknown";
}

}  // namespace

void PrintTo(const Error& error, std::ostream* out) {
  *out << '"' << error.message << '"';
  // An error with nothing beyond its text prints as the quoted message alone, without empty
  // parentheses.
  if (error.kind == ErrorKind::plain && error.errorNumber == 0 && error.httpStatus == 0) return;
  *out << " (" << kindName(error.kind);
  if (error.errorNumber != 0) *out << ", errno " << error.errorNumber;
  if (error.httpStatus != 0) *out << ", status " << error.httpStatus;
  *out << ')';
}

namespace {

std::string errnoText(int errorNumber) {
  // Gives the untranslated description, so the locale does not change messages, and null for a
  // number it does not know.
  const char* description = strerrordesc_np(errorNumber);
  std::string text = description != nullptr ? description : fmt::format("errno {}", errorNumber);
  // "Permission denied" reads "permission denied" after a colon; an
  // abbreviation ("RFS specific error") stays as it is.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

ErrorKind kindOfErrno(int errorNumber) {
  switch (errorNumber) {
    case ENOENT:
      return ErrorKind::notFound;
    case EACCES:
    case EPERM:
      return ErrorKind::accessDenied;
    case ETIMEDOUT:
      return ErrorKind::timedOut;
    // ENOTDIR or EMFILE, for example, end up here; the exact number still reaches the caller in
    // errorNumber.
    default:
      return ErrorKind::plain;
  }
}

}  // namespace

// The number is a parameter and errno is not read here, so formatting the message cannot change
// what is reported.
Error osError(std::string_view operation, std::string_view path, int errorNumber) {
  return Error{.message = fmt::format("{} {}: {}", operation, path, errnoText(errorNumber)),
               .kind = kindOfErrno(errorNumber),
               .errorNumber = errorNumber};
}

Error osError(std::string_view operation, int errorNumber) {
  return Error{.message = fmt::format("{}: {}", operation, errnoText(errorNumber)),
               .kind = kindOfErrno(errorNumber),
               .errorNumber = errorNumber};
}

}  // namespace halvane
