#include "agent/entry.h"

#include <cstdio>

namespace halvane::agent {

// Replaced by the real entry as the modes land.
int runEntry(int, char**) {
  std::fputs("halvane-agent: not built yet\n", stderr);
  return 1;
}

}  // namespace halvane::agent
