#include "system/os_release.h"

#include "platform/base/build_target.h"
#include "platform/base/text.h"
#include "platform/os/file.h"

namespace halvane::system {
namespace {

// Strips every double quote at either end and leaves those inside.
std::string unquoted(std::string_view value) {
  while (!value.empty() && value.front() == '"')
    value.remove_prefix(1);
  while (!value.empty() && value.back() == '"')
    value.remove_suffix(1);
  return std::string(value);
}

// Bytes of non-ASCII characters count as part of a word, as letters would.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

OsRelease readOsRelease(std::string_view data) {
  OsRelease out;
  for (std::string_view line : text::split(data, "\n")) {
    // Matching at the start of the line keeps "VERSION_ID=" from being taken for "ID=". When a key
    // is repeated, the last line wins.
    if (line.starts_with("ID=")) {
      out.id = unquoted(line.substr(3));
    } else if (line.starts_with("PRETTY_NAME=")) {
      out.prettyName = unquoted(line.substr(12));
    } else if (line.starts_with("VERSION_ID=")) {
      out.versionId = unquoted(line.substr(11));
    }
  }
  return out;
}

std::string titleCase(std::string_view s) {
  std::string out(s);
  bool atWordStart = true;
  for (char& c : out) {
    if (isWordChar(c)) {
      if (atWordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
      // Cleared by digits too, so "red-hat" becomes "Red-Hat" but "9front" stays as it is.
      atWordStart = false;
    } else {
      atWordStart = true;
    }
  }
  return out;
}

std::optional<std::string> parseDistroInfo(std::string_view data) {
  const OsRelease release = readOsRelease(data);
  if (!release.prettyName.empty()) return release.prettyName;
  if (release.id.empty()) return std::nullopt;
  std::string distro = titleCase(release.id);
  // ID=debian with VERSION_ID="12" gives "Debian 12".
  if (!release.versionId.empty()) distro += " " + release.versionId;
  return distro;
}

std::string parseOsRelease(std::string_view data) {
  return parseDistroInfo(data).value_or("Linux");
}

SystemIdentity detectSystem(const std::string& osReleasePath) {
  SystemIdentity identity{.family = std::string(kBuildOs), .architecture = std::string(kBuildArch)};
  // An unreadable file leaves version at its default; "Linux" is used only for a file that was
  // read.
  if (auto data = readFile(osReleasePath)) identity.version = parseOsRelease(*data);
  return identity;
}

}  // namespace halvane::system
