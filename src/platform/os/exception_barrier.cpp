/*
 * Turns the exception being handled into an error value by rethrowing it and sorting it by type;
 * at the process's edge that error becomes a log line and status 1.
 */
#include "platform/os/exception_barrier.h"

#include <exception>

#include "platform/os/log.h"

namespace halvane {

Error internalError() {
  try {
    // Outside a catch block there is nothing to rethrow, and this would call std::terminate.
    throw;
  } catch (const std::exception& exception) {
    return Error{.message = fmt::format("internal error: {}", exception.what()),
                 .kind = ErrorKind::internal};
  } catch (...) {
    return Error{.message = "internal error: unknown exception", .kind = ErrorKind::internal};
  }
}

int exitStatusContaining(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    log::info(internalError().message);
    return 1;
  }
}

}  // namespace halvane
