#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"

namespace halvane::testing {

// JOURNAL_STREAM as systemd sets it for the file standard error is now:
// "DEVICE:INODE"; empty when standard error cannot be examined.
std::string journalStreamOfStandardError();

// While it lives, the log takes standard error for the journal: each line
// carries its syslog priority ("<3>", "<4>", "<6>") instead of the time.
class ScopedJournal {
 public:
  ScopedJournal();

 private:
  ScopedEnv env_;
};

// The lines of a log's text, without their line feeds.
std::vector<std::string> logLines(std::string_view text);

}  // namespace halvane::testing
