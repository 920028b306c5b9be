#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvane {

// What went wrong, as far as a caller decides anything by it. The text is
// for people; decisions read the kind (and the errno or HTTP status beside
// it), never the text.
enum class ErrorKind {
  plain,            // nothing to decide on beyond failure
  notFound,         // no such file or program (ENOENT, not on PATH)
  accessDenied,     // the operating system refused access (EACCES, EPERM)
  timedOut,         // a deadline passed: a child's, a request's (ETIMEDOUT too)
  unreachable,      // no answer: the connection was refused, the host not found
  refusedByServer,  // the server answered with a status the request does not accept
  invalidInput,     // text that does not read: JSON, a flag, a command's parameters
  internal,         // a fault of the agent's own, such as an escaped exception
};

// An error is a value: the text a user or operator reads, and what kind of
// failure it is. A layer that adds context wraps the cause as "prefix:
// cause", so the innermost text survives, and so do its kind, errno and
// status.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::plain;
  int errorNumber = 0;  // the errno, for an error the operating system gave
  int httpStatus = 0;   // the answer's status, for refusedByServer

  friend bool operator==(const Error&, const Error&) = default;
};

// For GoogleTest: the text and, when it has more, the kind, errno and status.
void PrintTo(const Error& error, std::ostream* out);

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

// A failure with the given text, ready to return from a function that
// returns Result<T> or Status.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

// A failure of the given kind.
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{.message = std::move(message), .kind = kind});
}

template <class... Args>
std::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return fail(kind, fmt::format(format, std::forward<Args>(args)...));
}

// "prefix: cause", of the cause's kind, errno and status.
inline Error wrap(std::string_view prefix, const Error& cause) {
  Error wrapped = cause;
  wrapped.message = fmt::format("{}: {}", prefix, cause.message);
  return wrapped;
}

// Returns the error of a failed Result or Status wrapped with a prefix.
inline std::unexpected<Error> failWrapped(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(wrap(prefix, cause));
}

// The error of a failed system call: "OPERATION PATH: " and the operating
// system's description of the errno in the lower case that messages use
// mid-sentence ("open /etc/ostrelle/config.json: permission denied"; "RFS
// specific error" keeps its capitals), of the errno's kind: notFound for
// ENOENT, accessDenied for EACCES and EPERM, timedOut for ETIMEDOUT, plain for
// the rest.
Error osError(std::string_view operation, std::string_view path, int errorNumber);
// The same for a call that names no path ("pipe: too many open files").
Error osError(std::string_view operation, int errorNumber);

inline std::unexpected<Error> failOs(std::string_view operation, std::string_view path,
                                     int errorNumber) {
  return std::unexpected<Error>(osError(operation, path, errorNumber));
}

inline std::unexpected<Error> failOs(std::string_view operation, int errorNumber) {
  return std::unexpected<Error>(osError(operation, errorNumber));
}

}  // namespace halvane

template <>
struct fmt::formatter<halvane::Error> : fmt::formatter<std::string_view> {
  auto format(const halvane::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
