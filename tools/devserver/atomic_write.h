#pragma once

// Whole-file reads and crash-safe writes of the state file. Stands in until
// the platform's file helpers land.

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error.h"

namespace halvane::devserver {

// Replaces the file at `path` with `data` so that a crash leaves either the
// old or the new content: writes a temporary file beside it with the given
// permission bits, flushes it to disk, renames it over the target and flushes
// the directory. Fails with the operating system's message; the target is
// untouched then.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// The whole content of the file, or nullopt when it does not exist. Fails
// with the operating system's message for any other error.
Result<std::optional<std::string>> readFileIfPresent(const std::string& path);

}  // namespace halvane::devserver
