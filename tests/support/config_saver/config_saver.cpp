// Saves two configurations in turn, as fast as it can, until it is killed.
// The fault tests kill it at random moments and then check what the file
// holds.
//
//   halvane_config_saver TARGET FIRST SECOND
//
// FIRST and SECOND are configuration files; their records are saved to
// TARGET alternately, FIRST's first. Once both are loaded it writes "ready"
// and a line feed to standard output, so that the kills fall among the saves
// however long the start took. Ends with status 1 when a load or a save fails.
#include <cstdio>

#include "config/config.h"

int main(int argc, char** argv) {
  using halvane::config::Config;
  if (argc != 4) {
    (void)std::fprintf(stderr, "usage: %s TARGET FIRST SECOND\n", argv[0]);
    return 2;
  }
  const auto first = Config::load(argv[2]);
  const auto second = Config::load(argv[3]);
  if (!first || !second) {
    (void)std::fprintf(stderr, "%s\n", (!first ? first : second).error().message.c_str());
    return 1;
  }
  const Config* records[] = {&*first, &*second};
  (void)std::fputs("ready\n", stdout);
  (void)std::fflush(stdout);
  for (unsigned long n = 0;; ++n) {
    if (auto saved = records[n % 2]->save(argv[1]); !saved) {
      (void)std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
  }
}
