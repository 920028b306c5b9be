#pragma once

#include <string>
#include <string_view>

namespace halvane::client {

// The three keys of an os-release file that the agent reads.
struct OSRelease {
  std::string prettyName;  // PRETTY_NAME
  std::string id;          // ID
  std::string versionID;   // VERSION_ID
};

// Reads KEY=value lines (split at each line feed; a later line wins). Double
// quotes at either end of a value are removed; single quotes stay.
OSRelease readOSRelease(std::string_view data);

// The first letter of each word in upper case, a word being a run of
// letters, digits and underscores: "opensuse-leap" gives "Opensuse-Leap".
std::string titleCase(std::string_view s);

}  // namespace halvane::client
