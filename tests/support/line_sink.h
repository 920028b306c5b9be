#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/os/log.h"

namespace halvane::testing {

// Keeps what a log::Sink is handed, each line as the journal would show it:
// its priority, then the line ("<4>Warning: ...").
class LineSink {
 public:
  log::Sink sink() {
    return [this](log::Severity severity, std::string_view line) {
      lines.push_back(fmt::format("<{}>{}", static_cast<int>(severity), line));
    };
  }

  std::vector<std::string> lines;
};

}  // namespace halvane::testing
