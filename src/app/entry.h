#pragma once

#include <string>

#include "config/config.h"

namespace halvane::app {

// The server URL used by -register when -server is not given:
// HALVANE_SERVER_URL when set and not empty, else the local server.
std::string getDefaultServerUrl();

// Prints the registration summary to standard output.
void printRegistrationSummary(const config::Config& cfg);

// The program's entry: parses the command line, loads the configuration and
// runs one mode. Returns the exit status; fatal errors end the process with 1.
int runEntry(int argc, char** argv);

}  // namespace halvane::app
