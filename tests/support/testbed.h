#pragma once

// The shared test bed under tests/testbed: its recorded tool output and its
// scripts that build real APT and DNF set-ups in isolation.

#include <string>
#include <string_view>

namespace halvane::testing {

// The absolute path of `relative` inside tests/testbed.
std::string testbedPath(std::string_view relative);

// The whole content of a test bed file, such as "samples/dnf/dnf-check-update.stdout".
// Throws when it cannot be read.
std::string readTestbedFile(std::string_view relative);

// The text of a recorded tool output under tests/testbed/samples/, such as
// "apt/apt-get-dry-run-bar.stdout". Throws when it cannot be read.
std::string readTestbedSample(std::string_view relative);

// Runs a test bed script ("apt/apt-testbed.sh") with "up DIR", with package
// builds made reproducible (SOURCE_DATE_EPOCH), and returns an empty text, or
// a description of the failure with the script's output.
std::string testbedUp(std::string_view script, const std::string& dir);

}  // namespace halvane::testing
