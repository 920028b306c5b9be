/*
 * Passes the command line to runEntry and exits with its result.
 */
#include "agent/entry.h"

int main(int argc, char** argv) {
  return halvane::agent::runEntry(argc, argv);
}
