#pragma once

// What a test program flushes to disk, for tests of what must survive a
// power cut. A program that uses it has every fsync of the process pass
// through here (the definition in this library takes the C library's place);
// while an instance lives, each one is noted.

#include <optional>
#include <string>
#include <vector>

namespace halvane::testing {

class FlushRecorder {
 public:
  // One fsync: the path of the descriptor flushed (as the kernel names it),
  // whether it is a directory, and what the watched file held just then
  // (none when it did not exist).
  struct Flush {
    std::string path;
    bool directory = false;
    std::optional<std::string> watchedContent;
  };

  // Notes the flushes from now on, each with the content of `watched`.
  explicit FlushRecorder(std::string watched);
  ~FlushRecorder();
  FlushRecorder(const FlushRecorder&) = delete;
  FlushRecorder& operator=(const FlushRecorder&) = delete;

  std::vector<Flush> flushes() const;
};

}  // namespace halvane::testing
