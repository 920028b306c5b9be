/*
 * Makes a uniquely named directory, resolves relative names against it and deletes the whole tree
 * at the end. write() and makeDir() create missing parents and return the full path for callers to
 * pass on.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

namespace halvane::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/halvane-test-XXXXXX";
  // mkdtemp replaces the X's in place, so path_ can take the name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string TempDir::write(std::string_view relative, std::string_view content, mode_t mode) const {
  const std::string target = file(relative);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  {
    // This block closes the file before a caller can run it: Linux refuses to execute a file still
    // open for writing.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + target);
  }
  // chmod, not the open mode, so the umask does not drop bits.
  if (chmod(target.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + target);
  return target;
}

std::string TempDir::makeDir(std::string_view relative) const {
  const std::string target = file(relative);
  std::filesystem::create_directories(target);
  return target;
}

}  // namespace halvane::testing
