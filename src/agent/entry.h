#pragma once

namespace halvane::agent {

// The program's entry: parses the command line, loads the configuration and
// runs one mode. Returns the process exit status (fatal paths exit directly).
int runEntry(int argc, char** argv);

}  // namespace halvane::agent
