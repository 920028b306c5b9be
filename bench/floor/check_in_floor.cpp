// The kernel's share of one check-in cycle, as the floor that any agent's own
// CPU time per cycle stands on: every INTERVAL seconds it runs the same three
// metrics commands as the agent (vfork and execve, standard output through a
// pipe, standard error to /dev/null) and sends the same request on a fresh
// loopback connection, and does nothing else: no parsing, no JSON, no HTTP
// library, no log line but the two markers.
//
//   halvane_check_in_floor SERVER_URL AGENT_ID TOKEN INTERVAL
//
// SERVER_URL is the bundled local server's "http://IPv4:PORT". Like
// scripts/footprint_baseline.py it writes "checking in" and "checked in" on
// standard error around each cycle, for scripts/footprint.sh to sample it
// beside the agent and the baseline.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// A command's path, found once: the search is user-space work, not the floor.
std::string onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "/usr/bin:/bin";
  while (!entries.empty()) {
    const size_t colon = entries.find(':');
    const std::string candidate = fmt::format("{}/{}", entries.substr(0, colon), name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return {};
}

// Reads a descriptor to its end, as the agent reads a command's output;
// returns what came first.
std::string drain(int fd) {
  char buffer[65536];
  std::string head;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) < 0 && errno == EINTR) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return head;
    if (n > 0 && head.empty()) head.assign(buffer, static_cast<size_t>(std::min<ssize_t>(n, 16)));
  }
}

bool run(char* const argv[]) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t pid = vfork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    execve(argv[0], argv, environ);
    _exit(127);
  }
  close(ends[1]);
  if (pid > 0) drain(ends[0]);
  close(ends[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One request on a connection of its own, read until the server closes it.
bool exchange(const sockaddr_in& server, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
                    send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(request.size());
  // Only an answer the server gave as success counts as a check-in.
  const bool answered = sent && drain(fd).starts_with("HTTP/1.1 200 ");
  close(fd);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: halvane_check_in_floor SERVER_URL AGENT_ID TOKEN INTERVAL\n", stderr);
    return 2;
  }
  const std::string_view url(argv[1]);
  const size_t hostAt = url.find("://");
  const size_t portAt = url.rfind(':');
  sockaddr_in server{};
  server.sin_family = AF_INET;
  const std::string host(hostAt == std::string_view::npos || portAt <= hostAt
                             ? std::string_view()
                             : url.substr(hostAt + 3, portAt - hostAt - 3));
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &server.sin_addr) != 1) {
    std::fprintf(stderr, "halvane_check_in_floor: not an http://IPv4:PORT address: %s\n", argv[1]);
    return 2;
  }
  server.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1] + portAt + 1)));
  const int interval = std::atoi(argv[4]);

  std::string cat = onPath("cat"), df = onPath("df"), uptime = onPath("uptime");
  std::string meminfo = "/proc/meminfo", human = "-h",
              columns = "--output=target,size,used,avail,pcent,source", pretty = "-p";
  char* const catArgs[] = {cat.data(), meminfo.data(), nullptr};
  char* const dfArgs[] = {df.data(), human.data(), columns.data(), nullptr};
  char* const uptimeArgs[] = {uptime.data(), pretty.data(), nullptr};

  // The body the agent sends, in size and shape; the server reads it as metrics.
  const std::string body =
      R"({"cpu_percent":0,"memory_percent":41.5,"memory_used_gb":9.8,"memory_total_gb":23.5,)"
      R"("disk_used_gb":120.1,"disk_total_gb":251.9,"disk_percent":48,"uptime":"up 1 hour",)"
      R"("version":"0.1.14"})";
  const std::string request = fmt::format(
      "GET /api/v1/agents/{}/commands HTTP/1.1\r\nHost: {}\r\nAccept: */*\r\n"
      "Content-Type: application/json\r\nAuthorization: Bearer {}\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      argv[2], url.substr(hostAt + 3), argv[3], body.size(), body);

  for (;;) {
    std::fputs("checking in\n", stderr);
    const bool ok = run(catArgs) && run(dfArgs) && run(uptimeArgs) && exchange(server, request);
    std::fputs(ok ? "checked in\n" : "check-in failed\n", stderr);
    const timespec gap{interval, 0};
    nanosleep(&gap, nullptr);
  }
}
