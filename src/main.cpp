#include "agent/entry.h"
#include "platform/exception_barrier.h"

int main(int argc, char** argv) {
  // No fault that throws ends the program in std::terminate: one error line
  // and status 1 instead.
  return halvane::exitStatusContaining([&] { return halvane::agent::runEntry(argc, argv); });
}
