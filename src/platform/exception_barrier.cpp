/*
 * Turns escaping exceptions into error text, a log line and exit status 1.
 */
#include "platform/exception_barrier.h"

#include <exception>

#include "platform/log.h"

namespace halvane {

Error internalError() {
  try {
    // Rethrows the exception being handled; outside a handler this would terminate the process.
    throw;
  } catch (const std::exception& exception) {
    return Error{fmt::format("internal error: {}", exception.what())};
  } catch (...) {
    return Error{"internal error: unknown exception"};
  }
}

int exitStatusContaining(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    log::line(internalError().message);
    return 1;
  }
}

}  // namespace halvane
