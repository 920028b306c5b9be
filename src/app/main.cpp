#include <cstdlib>

#include "app/entry.h"
#include "platform/os/exception_barrier.h"

int main(int argc, char** argv) {
  // libcurl would write the secrets of every TLS connection, the ones that
  // carry the agent's tokens too, to the file this names; it is dropped
  // before libcurl is loaded, and so for every child as well.
  ::unsetenv("SSLKEYLOGFILE");
  // No fault that throws ends the program in std::terminate: one error line
  // and status 1 instead.
  return halvane::exitStatusContaining([&] { return halvane::app::runEntry(argc, argv); });
}
