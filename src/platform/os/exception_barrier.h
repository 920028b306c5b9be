#pragma once

// The last barrier against a fault that throws (a bug, an allocation that
// fails): where work of the agent's own ends, an exception that escaped it
// becomes an error value, and the agent goes on or ends with one line,
// instead of std::terminate.

#include <functional>
#include <type_traits>
#include <utility>

#include "platform/base/error.h"

namespace halvane {

// The error for the exception being handled, of kind internal: "internal
// error: " and its what() ("unknown exception" for one that is no
// std::exception). Call it only inside a catch block.
Error internalError();

// Runs `body` (returning a Result or Status) and returns what it returns; an
// exception that escapes it comes back as internalError().
template <class F>
std::invoke_result_t<F&> exceptionsAsErrors(F&& body) {
  try {
    return body();
  } catch (...) {
    return std::unexpected(internalError());
  }
}

// Runs `body` and returns the exit status it returns; an exception that
// escapes it is logged as internalError(), one line, and gives status 1.
int exitStatusContaining(const std::function<int()>& body);

}  // namespace halvane
