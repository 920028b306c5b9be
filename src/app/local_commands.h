#pragma once

#include <string>

#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "scanner/host_scanners.h"

namespace halvane::app {

// Each command fails with "internal error: ..." when an exception escapes
// its work.

// Where the local commands keep their scan cache, and the time they read.
struct LocalContext {
  std::string cacheDirectory;
  const Clock& clock;
};

// -scan: scans with every available scanner, stores the result in the cache
// and shows it (or exports it). With an export format, standard output
// carries the export alone and the progress lines and warnings go to
// standard error. Fails only when the export fails.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat,
                         scanner::OwnedScanners& scanners, const LocalContext& context);

// -status: the agent's identity and status, the age of the last check-in
// and of the last scan, the terminal's or the service's, whichever came
// last. Fails with "failed to load cache: ..." when the cache cannot be read,
// or with the service state's error.
Status handleStatusCommand(const config::Config& cfg, const LocalContext& context);

// -list-updates: the last scan's updates in detail (or exported), with a
// warning when they are more than a day old. With an export format the
// messages go to standard error, and without cached results the export of
// the absent list (null, or the CSV header) still follows. Fails with
// "failed to load cache: ..." or when the export fails.
Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat,
                                const LocalContext& context);

}  // namespace halvane::app
