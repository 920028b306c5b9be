/*
 * Builds a throwaway directory tree per sandbox and starts programs in mount namespaces where
 * overlays put that tree over /etc and /var/lib. Files go into the upper directories through the
 * write methods; the run and start methods then go through spawn(), which turns the sandbox's
 * settings into environment variables and a chain of tools ending in the program. A shell script
 * in that chain does the mounting inside the new namespace. Settings are read at each spawn, so
 * they must be made before the run they are meant for. Output goes to numbered files under io,
 * read back into an Outcome or on demand through a Process, which owns its child until it has been
 * reaped.
 */
#include "support/sandbox.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/child_process.h"

// POSIX leaves this declaration to the program; spawn() takes it as the starting point of the
// child's environment.
extern char** environ;

namespace halvane::testing {
namespace {

namespace fs = std::filesystem;

// Mounts the two overlays, then replaces itself with the agent.
constexpr const char* kNamespaceScript =
    "set -e\n"
    "/bin/mount -t overlay overlay -o lowerdir=\"${SANDBOX_HOST_ETC:+$SANDBOX_HOST_ETC:}/etc\","
    "upperdir=\"$SANDBOX/etc-up\",workdir=\"$SANDBOX/etc-work\" /etc\n"
    "/bin/mount -t overlay overlay -o "
    "lowerdir=\"${SANDBOX_HOST_LIB:+$SANDBOX_HOST_LIB:}/var/lib\",upperdir=\"$SANDBOX/lib-up\","
    "workdir=\"$SANDBOX/lib-work\" /var/lib\n"
    // A host that itself waits for a reboot must not make the agent under
    // test say so: its markers are hidden behind an overlay.
    "if [ -e /run/reboot-required ] || [ -e /run/reboot-required.pkgs ]; then\n"
    "  /bin/mkdir -p \"$SANDBOX/run-up\" \"$SANDBOX/run-work\"\n"
    "  /bin/mount -t overlay overlay -o lowerdir=/run,upperdir=\"$SANDBOX/run-up\","
    "workdir=\"$SANDBOX/run-work\" /run\n"
    "  /bin/rm -f /run/reboot-required /run/reboot-required.pkgs\n"
    "fi\n"
    // A full disk: a small tmpfs over the directory, holding what it held,
    // then filled up.
    "if [ -n \"${SANDBOX_FULL_DIR:-}\" ]; then\n"
    "  full=\"/etc/$SANDBOX_FULL_DIR\"\n"
    "  mkdir -p \"$full\" \"$SANDBOX/full-hold\"\n"
    "  cp -a \"$full/.\" \"$SANDBOX/full-hold/\"\n"
    "  /bin/mount -t tmpfs -o size=64k,mode=0755 tmpfs \"$full\"\n"
    "  cp -a \"$SANDBOX/full-hold/.\" \"$full/\"\n"
    "  dd if=/dev/zero of=\"$full/.filler\" bs=4096 2>/dev/null || true\n"
    "fi\n"
    "user=\"${SANDBOX_USER:-}\"\n"
    "unset SANDBOX SANDBOX_FULL_DIR SANDBOX_USER SANDBOX_HOST_ETC SANDBOX_HOST_LIB\n"
    "if [ -n \"$user\" ]; then\n"
    "  exec /usr/bin/setpriv --reuid=\"$user\" --regid=\"$user\" --clear-groups \"$0\" \"$@\"\n"
    "fi\n"
    "exec \"$0\" \"$@\"\n";

// The agent's own directory in each overlay: what the host has there (an
// installed agent's identity, cache and lock) must never reach the agent
// under test, or a test's verdict would depend on the host.
constexpr const char* kAgentDirectory = "ostrelle";

// Hides what the lower layers hold at `upper`/ostrelle: overlayfs shows
// nothing of them beneath an opaque directory or a whiteout (a character
// device 0:0), so the agent sees the test's own files there, or none.
void hideLowerAgentDirectory(const std::string& upper) {
  const std::string path = upper + "/" + kAgentDirectory;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A whiteout from an earlier run already hides the directory.
    if (S_ISCHR(st.st_mode)) return;
    // A directory here holds the test's own files, so it stays and is only marked opaque. Setting
    // a trusted.* attribute takes CAP_SYS_ADMIN, one reason why the sandbox needs root.
    if (!S_ISDIR(st.st_mode) ||
        ::setxattr(path.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) {
      throw std::runtime_error("cannot make " + path + " opaque");
    }
    return;
  }
  if (::mknod(path.c_str(), S_IFCHR | 0000, ::makedev(0, 0)) != 0) {
    throw std::runtime_error("cannot hide " + path);
  }
}

// A test writes under the agent's directory: a whiteout left there by an
// earlier run gives way to a directory as opaque.
void openAgentDirectory(const std::string& upper, const std::string& relative) {
  // Only the first component counts: "ostrelle/a/b" goes on, "hosts" returns here.
  if (fs::path(relative).begin()->string() != kAgentDirectory) return;
  const std::string path = upper + "/" + kAgentDirectory;
  struct stat st {};
  // When nothing is there yet, writeFile() makes the directory, and one that exists is kept with
  // its files.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
  if (::unlink(path.c_str()) != 0 || ::mkdir(path.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot replace the whiteout " + path);
  }
  // Marked at once, because spawn() does this only for a program that gets a namespace of its own.
  hideLowerAgentDirectory(upper);
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    // The inner scope closes the stream, so the content is flushed before the mode is set. The
    // chmod then gives the exact mode, which the umask would otherwise narrow.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

// Decodes a wait status: exit code 3 gives exited and exitStatus 3, while death by SIGKILL leaves
// exited false and exitStatus -1 and sets signal to 9.
AgentSandbox::Outcome outcomeOf(int status) {
  AgentSandbox::Outcome o;
  if (WIFEXITED(status)) {
    o.exited = true;
    o.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

// Waits for the child at most `timeout`; kills it when the time is up.
AgentSandbox::Outcome waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  // No value means the time ran out and leads on to the kill; a negative one gives an Outcome that
  // shows neither an exit nor a signal.
  if (const auto status = waitForChild(pid, timeout)) {
    return *status < 0 ? AgentSandbox::Outcome{} : outcomeOf(*status);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait without a limit ends and reaps the child. A child that
  // exited just before the signal still reports its exit status, with timedOut set as well.
  int status = 0;
  ::waitpid(pid, &status, 0);
  AgentSandbox::Outcome o = outcomeOf(status);
  o.timedOut = true;
  return o;
}

}  // namespace

AgentSandbox::AgentSandbox() {
  // A writable array, as mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/halvane-sandbox-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // Overlayfs wants each upper directory and its work directory to exist on the same file system
  // before mounting, hence the pairs under one root.
  for (const char* dir : {"etc-up", "etc-work", "lib-up", "lib-work", "io"}) {
    fs::create_directories(root_ + "/" + dir);
  }
}

AgentSandbox::~AgentSandbox() {
  // The error code overload keeps a failed removal from throwing out of the destructor. The output
  // files go too, so a Process should be done with before its sandbox.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string AgentSandbox::etcPath(const std::string& relative) const {
  return root_ + "/etc-up/" + relative;
}

std::string AgentSandbox::varLibPath(const std::string& relative) const {
  return root_ + "/lib-up/" + relative;
}

void AgentSandbox::speedUpClock(int factor) {
  clockSpeedup_ = factor;
  // Taken once here and handed to every later run, so that a restarted agent continues the same
  // time line rather than beginning a new one.
  clockEpoch_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
}

void AgentSandbox::writeEtcFile(const std::string& relative, const std::string& content,
                                mode_t mode) {
  // Must come before the write: no directory can be created below a whiteout, which is a device
  // node.
  openAgentDirectory(root_ + "/etc-up", relative);
  writeFile(etcPath(relative), content, mode);
}

void AgentSandbox::writeVarLibFile(const std::string& relative, const std::string& content,
                                   mode_t mode) {
  openAgentDirectory(root_ + "/lib-up", relative);
  writeFile(varLibPath(relative), content, mode);
}

std::optional<std::string> AgentSandbox::readEtcFile(const std::string& relative) const {
  // Reads the upper layer alone, so a file that only the host has is not found.
  return readWholeFile(etcPath(relative));
}

std::optional<std::string> AgentSandbox::readVarLibFile(const std::string& relative) const {
  return readWholeFile(varLibPath(relative));
}

// Starts from the test's own environment, applies the caller's changes, then the sandbox's
// settings, and puts the wrapping tools in front of the program. As each tool replaces itself with
// the next, the returned id ends up being the program's own, which the signals, /proc lookups and
// nsenter rely on.
pid_t AgentSandbox::spawn(const std::string& program, const std::vector<std::string>& args,
                          const Environment& env, const std::string& outPath,
                          const std::string& errPath, pid_t beside) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Split at the first '=', so "A=b=c" gives the name A and the value "b=c".
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  // Set after the caller's changes, so these win over them. The namespace script unsets the
  // SANDBOX variables before it starts the program.
  vars["SANDBOX"] = root_;
  if (!fullEtcDirectory_.empty()) vars["SANDBOX_FULL_DIR"] = fullEtcDirectory_;
  if (!hostEtcLayer_.empty()) vars["SANDBOX_HOST_ETC"] = hostEtcLayer_;
  if (!hostVarLibLayer_.empty()) vars["SANDBOX_HOST_LIB"] = hostVarLibLayer_;
  // A namespace that is joined had its layers prepared when it was made.
  if (beside == 0) {
    hideLowerAgentDirectory(root_ + "/etc-up");
    hideLowerAgentDirectory(root_ + "/lib-up");
  }
  // Passed to the script instead of switching here, because the mounts need root; setpriv changes
  // the user last.
  if (user_) vars["SANDBOX_USER"] = std::to_string(*user_);
  if (sleepDivisor_ > 1 || clockSpeedup_ > 1) vars["LD_PRELOAD"] = HALVANE_FAST_SLEEP_LIBRARY;
  if (sleepDivisor_ > 1) vars["HALVANE_TEST_SLEEP_DIVISOR"] = std::to_string(sleepDivisor_);
  if (clockSpeedup_ > 1) {
    vars["HALVANE_TEST_CLOCK_SPEEDUP"] = std::to_string(clockSpeedup_);
    vars["HALVANE_TEST_CLOCK_EPOCH"] = std::to_string(clockEpoch_);
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : vars)
    envStrings.push_back(name + "=" + value);

  std::vector<std::string> argStrings;
  if (addressSpaceLimit_ > 0) {
    // prlimit, unshare and nsenter each replace themselves with what follows.
    const std::string limit = std::to_string(addressSpaceLimit_);
    // Soft and hard limit are the same: 1000000 gives "--as=1000000:1000000". Limits survive exec,
    // so the limit also holds for the tools that follow.
    argStrings = {"/usr/bin/prlimit", "--as=" + limit + ":" + limit, "--"};
  }
  if (beside > 0) {
    // No script runs on this path: the mounts are there already, and the user set by runAsUser()
    // is not applied.
    argStrings.insert(argStrings.end(), {"/usr/bin/nsenter", "--target", std::to_string(beside),
                                         "--mount", "--", program});
  } else {
    // Private propagation keeps the mounts from reaching the host. With sh -c, the first word
    // after the script becomes $0 and the rest "$@", which is how the script's last line starts
    // the program with its arguments.
    argStrings.insert(argStrings.end(), {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                         "/bin/sh", "-c", kNamespaceScript, program});
  }
  argStrings.insert(argStrings.end(), args.begin(), args.end());

  return spawnChild(argStrings, envStrings, outPath, errPath, OutputFile::replace);
}

AgentSandbox::Outcome AgentSandbox::run(const std::vector<std::string>& args,
                                        const Environment& env, std::chrono::milliseconds timeout) {
  // The counter gives each run its own files, run1.out, run2.out and so on, so a later run leaves
  // the output of a Process alone.
  const std::string base = root_ + "/io/run" + std::to_string(++runs_);
  const pid_t pid = spawn(binary_, args, env, base + ".out", base + ".err");
  Outcome o = waitFor(pid, timeout);
  // Read only after the child has ended, so the output is complete.
  o.out = readWholeFile(base + ".out").value_or("");
  o.err = readWholeFile(base + ".err").value_or("");
  return o;
}

AgentSandbox::Outcome AgentSandbox::runBeside(const Process& running,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds timeout) {
  const std::string base = root_ + "/io/run" + std::to_string(++runs_);
  // The other process must still be running, as its id names the namespace to join.
  const pid_t pid = spawn(binary_, args, {}, base + ".out", base + ".err", running.pid());
  Outcome o = waitFor(pid, timeout);
  o.out = readWholeFile(base + ".out").value_or("");
  o.err = readWholeFile(base + ".err").value_or("");
  return o;
}

AgentSandbox::Process AgentSandbox::start(const std::vector<std::string>& args,
                                          const Environment& env) {
  return startProgram(HALVANE_AGENT_BINARY, args, env);
}

AgentSandbox::Process AgentSandbox::startProgram(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Environment& env) {
  const std::string base = root_ + "/io/run" + std::to_string(++runs_);
  const pid_t pid = spawn(program, args, env, base + ".out", base + ".err");
  return Process(pid, base + ".out", base + ".err");
}

AgentSandbox::Process AgentSandbox::startBeside(const Process& running,
                                                const std::vector<std::string>& args) {
  const std::string base = root_ + "/io/run" + std::to_string(++runs_);
  const pid_t pid = spawn(binary_, args, {}, base + ".out", base + ".err", running.pid());
  return Process(pid, base + ".out", base + ".err");
}

AgentSandbox::Process::Process(pid_t pid, std::string outPath, std::string errPath)
    : pid_(pid), outPath_(std::move(outPath)), errPath_(std::move(errPath)) {}

AgentSandbox::Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      outPath_(std::move(other.outPath_)),
      errPath_(std::move(other.errPath_)),
      finished_(other.finished_) {
  // The child now belongs to the new object; otherwise the destructor of the moved-from one would
  // stop it.
  other.pid_ = -1;
}

AgentSandbox::Process::~Process() {
  // Keeps a child from outliving a test that leaves early, at the price of up to five seconds if
  // it ignores SIGTERM.
  if (pid_ > 0) stop();
}

std::optional<std::string> AgentSandbox::Process::readSeenFile(const std::string& path) const {
  if (pid_ <= 0) return std::nullopt;
  // /proc/<pid>/root resolves in the process's own mount namespace, so mounts made only there,
  // such as the full tmpfs, are visible too. The path is appended as it is and must begin with a
  // slash.
  return readWholeFile("/proc/" + std::to_string(pid_) + "/root" + path);
}

std::vector<std::string> AgentSandbox::Process::listSeenDirectory(const std::string& path) const {
  std::vector<std::string> names;
  if (pid_ <= 0) return names;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid_) + "/root" + path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string AgentSandbox::Process::out() const {
  return readWholeFile(outPath_).value_or("");
}

std::string AgentSandbox::Process::err() const {
  return readWholeFile(errPath_).value_or("");
}

bool AgentSandbox::Process::waitForErr(const std::string& text,
                                       std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look for text that came during the final sleep; it also gives a zero time-out one
  // check.
  return err().find(text) != std::string::npos;
}

bool AgentSandbox::Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs. Once it returns the id, the child is reaped and its
  // status cannot be fetched again.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // Kept for stop(), and the id is dropped because the system may give it to another process.
  finished_ = outcomeOf(status);
  pid_ = -1;
  return false;
}

AgentSandbox::Outcome AgentSandbox::Process::stop() {
  Outcome o = finished_;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // A child still alive after five seconds is killed, which the outcome shows as timedOut.
    o = waitFor(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }
  o.out = out();
  o.err = err();
  return o;
}

}  // namespace halvane::testing
