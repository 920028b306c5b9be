#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/child_process.h"

namespace halvane::testing {

// Runs the built agent in a private mount namespace in which /etc and
// /var/lib are overlays of the host's: whatever the agent writes there lands
// in private upper directories, so tests never touch the host's files. The
// files the agent sees as /etc/ostrelle/... and /var/lib/ostrelle/... are
// reached from the test through etcPath() and varLibPath(); whatever the
// host itself has in those two directories (an installed agent's) is hidden,
// so that every host gives the same verdicts. Needs root.
class AgentSandbox {
 public:
  AgentSandbox();
  ~AgentSandbox();
  AgentSandbox(const AgentSandbox&) = delete;
  AgentSandbox& operator=(const AgentSandbox&) = delete;

  // Host path of what the agent sees as /etc/<relative> (through the upper layer).
  std::string etcPath(const std::string& relative) const;
  // Host path of what the agent sees as /var/lib/<relative>.
  std::string varLibPath(const std::string& relative) const;

  // Writes a file the agent will see at /etc/<relative>, making its directories.
  void writeEtcFile(const std::string& relative, const std::string& content, mode_t mode = 0600);
  void writeVarLibFile(const std::string& relative, const std::string& content, mode_t mode = 0600);

  // The content of a file written under the overlays, if it exists.
  std::optional<std::string> readEtcFile(const std::string& relative) const;
  std::optional<std::string> readVarLibFile(const std::string& relative) const;

  struct Outcome {
    bool exited = false;    // false: killed by a signal (or by the time-out)
    int exitStatus = -1;    // when exited
    int signal = 0;         // when not exited
    bool timedOut = false;  // the run was stopped at the time-out
    std::string out;        // standard output
    std::string err;        // standard error
  };

  // Environment changes for a run: a value replaces the variable, nullopt removes it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Runs the agent binary with the arguments and waits for it, at most
  // `timeout`; a run past the time-out is killed and reported as timedOut.
  Outcome run(const std::vector<std::string>& args, const Environment& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A long-running agent (the agent loop).
  class Process {
   public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();
    // Standard output and error so far.
    std::string out() const;
    std::string err() const;
    // Waits until standard error contains `text`, at most `timeout`.
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout) const;
    bool running();
    // The agent's process id while it runs (it is the process started).
    pid_t pid() const { return pid_; }
    // The content of a file at an absolute path as the running agent sees
    // it, through its own mount namespace; nullopt when it cannot be read or
    // the agent has ended.
    std::optional<std::string> readSeenFile(const std::string& path) const;
    // The names in a directory as the running agent sees it, sorted.
    std::vector<std::string> listSeenDirectory(const std::string& path) const;
    // Ends the process (SIGTERM, then SIGKILL) and returns its outcome.
    Outcome stop();

   private:
    friend class AgentSandbox;
    Process(pid_t pid, std::string outPath, std::string errPath);
    pid_t pid_;
    std::string outPath_;
    std::string errPath_;
    Outcome finished_;  // set when running() saw the end
  };

  Process start(const std::vector<std::string>& args, const Environment& env = {});

  // Starts another program in a namespace of its own as the agent would be
  // (the same files, the same user), such as a local user's process that
  // goes for the agent's files.
  Process startProgram(const std::string& program, const std::vector<std::string>& args,
                       const Environment& env = {});

  // Runs the agent binary inside the mount namespace of a running agent, so
  // that it sees the very same files (a second agent on the same host).
  Outcome runBeside(const Process& running, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Starts the agent, as root, inside the mount namespace of a running
  // process of this sandbox.
  Process startBeside(const Process& running, const std::vector<std::string>& args);

  // Makes every sleep of the agent `divisor` times shorter (a preloaded
  // library), so that its jitter and polling intervals pass quickly.
  void shortenSleeps(int divisor) { sleepDivisor_ = divisor; }

  // Makes the agent's wall clock run `factor` times faster from now on (the
  // same preloaded library), one time line for all the runs that follow, so
  // that waits it measures in wall time (a kept report's next try, across a
  // restart too) pass as quickly as its sleeps. The monotonic clocks, which
  // time-outs are measured on, keep their pace.
  void speedUpClock(int factor);

  // Runs the agent with at most `bytes` of address space (its RLIMIT_AS), as
  // a host short of memory would.
  void limitAddressSpace(std::size_t bytes) { addressSpaceLimit_ = bytes; }

  // For the runs that follow, the directory the agent sees as
  // /etc/<relative> is a full disk: a 64 KiB tmpfs holding the files written
  // there beforehand, its free space taken by a file ".filler". Only the
  // agent's mount namespace has it; readSeenFile() looks inside.
  void fillEtcDirectory(std::string relative) { fullEtcDirectory_ = std::move(relative); }

  // For the runs that follow, the agent runs as this user and group id
  // (with no supplementary groups) instead of root; the mounts are made
  // as root first.
  void runAsUser(uid_t id) { user_ = id; }

  // For the runs that follow, the host seems to hold in its /etc and
  // /var/lib what these directories hold (a layer over the host's own), as
  // a host with the agent installed would: to show that the sandbox hides
  // the agent's files of the host. Either may be empty.
  void addHostLayers(std::string etc, std::string varLib) {
    hostEtcLayer_ = std::move(etc);
    hostVarLibLayer_ = std::move(varLib);
  }

  // For the runs that follow, this program instead of the built agent (an
  // earlier build, to compare with).
  void useBinary(std::string path) { binary_ = std::move(path); }

  // The temporary directory of this sandbox, for the test's own files.
  const std::string& root() const { return root_; }

 private:
  // Starts the program in a namespace of its own, or inside that of the
  // process `beside` when it is positive.
  pid_t spawn(const std::string& program, const std::vector<std::string>& args,
              const Environment& env, const std::string& outPath, const std::string& errPath,
              pid_t beside = 0);

  std::string root_;
  int runs_ = 0;
  int sleepDivisor_ = 1;
  int clockSpeedup_ = 1;
  long long clockEpoch_ = 0;  // nanoseconds since 1970
  std::size_t addressSpaceLimit_ = 0;
  std::string fullEtcDirectory_;
  std::string hostEtcLayer_;
  std::string hostVarLibLayer_;
  std::optional<uid_t> user_;
  std::string binary_ = HALVANE_AGENT_BINARY;
};

}  // namespace halvane::testing
