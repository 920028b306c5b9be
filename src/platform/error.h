#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace halvane {

// An error is a value: the text a user or operator reads. A layer that adds
// context wraps the cause as "prefix: cause", so the innermost text survives.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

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

// "prefix: cause".
inline Error wrap(std::string_view prefix, const Error& cause) {
  return Error{fmt::format("{}: {}", prefix, cause.message)};
}

// Returns the error of a failed Result or Status wrapped with a prefix.
inline std::unexpected<Error> failWrapped(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(wrap(prefix, cause));
}

}  // namespace halvane

template <>
struct fmt::formatter<halvane::Error> : fmt::formatter<std::string_view> {
  auto format(const halvane::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
