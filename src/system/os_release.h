#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane::system {

// The three keys of an os-release file that the agent reads.
struct OsRelease {
  std::string prettyName;  // PRETTY_NAME
  std::string id;          // ID
  std::string versionId;   // VERSION_ID
};

// Reads KEY=value lines (split at each line feed; a later line wins). Double
// quotes at either end of a value are removed; single quotes stay.
OsRelease readOsRelease(std::string_view data);

// The first letter of each word in upper case, a word being a run of
// letters, digits and underscores: "opensuse-leap" gives "Opensuse-Leap".
std::string titleCase(std::string_view s);

// The distribution text of an os-release file: PRETTY_NAME, else the ID in
// title case followed by VERSION_ID when there is one; nullopt when neither
// PRETTY_NAME nor ID is set.
std::optional<std::string> parseDistroInfo(std::string_view data);

// The same, with "Linux" when the file names no distribution.
std::string parseOsRelease(std::string_view data);

// The operating-system family, its version and the architecture of a host
// that lacks the detailed inventory.
struct SystemIdentity {
  std::string family;
  std::string version;
  std::string architecture;
};

// The identity of this host: the build's family and architecture, and the
// distribution of the os-release file at `osReleasePath` (no version when it
// cannot be read).
SystemIdentity detectSystem(const std::string& osReleasePath = "/etc/os-release");

}  // namespace halvane::system
