#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace halvane::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the instance goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // The absolute path of `relative` inside the directory.
  std::string file(std::string_view relative) const;

  // Writes `content` to `relative` (parent folders are made) with the given
  // permission bits and returns its absolute path.
  std::string write(std::string_view relative, std::string_view content, mode_t mode = 0644) const;

  // Makes the folder `relative` (and its parents) and returns its absolute path.
  std::string makeDir(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace halvane::testing
