#pragma once

// Inputs that live in the repository: the fuzz corpora and the test beds'
// recorded output.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::testing {

// The name and text of every file in a folder of the repository ("fuzz/corpus/
// apt_output"), sorted by name; fails the test when there is none.
std::vector<std::pair<std::string, std::string>> repositoryFiles(std::string_view folder);

// The same, only the files that hold a JSON object or array: the recorded
// answers of the test beds sit among the tools' plain-text output.
std::vector<std::pair<std::string, std::string>> jsonFilesIn(std::string_view folder);

}  // namespace halvane::testing
