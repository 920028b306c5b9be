#pragma once

// Whole-file access for the agent's own files (configuration, scan cache).
// Error texts name the operation and the path, followed by the operating
// system's message: "open /etc/ostrelle/config.json: Permission denied".

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error.h"

namespace halvane {

// Bytes of spare capacity past the end of what readFileIfExists and readFile
// return, so that the JSON tape parser, whose wide loads may reach that far,
// reads the text where it lies instead of copying it first.
inline constexpr size_t kReadSlack = 64;

// The whole content of the file at `path`, or std::nullopt when it does not
// exist (no such file). Every other failure is an error.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// The whole content of the file at `path`; a missing file is an error too.
Result<std::string> readFile(const std::string& path);

// Creates the directory and any missing parents with `mode` (less the
// file-creation mask); existing directories are left as they are. Fails with
// "mkdir PATH: ..." when a component cannot be made or is not a directory.
Status makeDirectories(const std::string& path, mode_t mode);

// Replaces the file at `path` with `bytes` so that a crash or a failure leaves
// either the old content or the new, never a mix: the bytes go to a fresh
// temporary file in the same directory, are flushed to disk and renamed over
// the target, and the directory is flushed. An existing file keeps its mode
// (and, when running as root, its owner); a new one gets `modeForNew` less the
// file-creation mask. A symbolic link is followed and the file it names is
// replaced. On a failure before the rename the temporary file is removed and
// the old file is untouched; a failure to flush the directory after it is
// still reported, with the new content already in place.
Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t modeForNew);

}  // namespace halvane
