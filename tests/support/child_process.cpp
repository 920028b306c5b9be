/*
 * Starts children with their output sent to files, polls for their end and reads such files back.
 * A pid from spawnChild has to go to waitForChild until that returns a status, or the ended child
 * stays a zombie.
 */
#include "support/child_process.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace halvane::testing {
namespace {

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null marks the end of the list for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts)
    out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& outPath, const std::string& errPath, OutputFile mode) {
  std::vector<std::string> argTexts = args;
  std::vector<std::string> envTexts = environment;
  std::vector<char*> argv = pointersTo(argTexts);
  std::vector<char*> envp = pointersTo(envTexts);
  // Both streams open their file separately, so each has its own offset; with O_APPEND every write
  // goes to the current end, and streams sharing one file do not overwrite each other.
  const int flags = O_WRONLY | O_CREAT | (mode == OutputFile::append ? O_APPEND : O_TRUNC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), flags, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), flags, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                               environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args.front());
  return pid;
}

std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    // Checked only after waitpid, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace halvane::testing
