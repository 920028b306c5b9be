// The kernel's share of one check-in cycle, as the floor that any agent's own
// CPU time per cycle stands on: every INTERVAL seconds it runs the same three
// metrics commands as the agent (vfork and execve, standard output through a
// pipe, standard error to /dev/null) and sends the same request on a fresh
// loopback connection, and does nothing else: no parsing, no JSON, no HTTP
// library, no log line but the two markers. The commands' paths and the
// request are found and written once, before the first cycle.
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

#include "model/agent_version.h"
#include "model/records.h"
#include "platform/http/http_url.h"
#include "platform/json/json.h"
#include "platform/os/process.h"

extern char** environ;

namespace {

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
bool sendRequest(const sockaddr_in& server, const std::string& request) {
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
  using namespace halvane;
  if (argc != 5) {
    std::fputs("usage: halvane_check_in_floor SERVER_URL AGENT_ID TOKEN INTERVAL\n", stderr);
    return 2;
  }
  // Found once, as the agent finds them: the search is not part of the floor.
  auto cat = lookPath("cat"), df = lookPath("df"), uptime = lookPath("uptime");
  const std::optional<UrlOrigin> origin = originOf(argv[1]);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  if (!cat || !df || !uptime || !origin || origin->scheme != "http" ||
      inet_pton(AF_INET, origin->host.c_str(), &server.sin_addr) != 1) {
    std::fprintf(stderr, "halvane_check_in_floor: needs cat, df, uptime and http://IPv4:PORT\n");
    return 2;
  }
  server.sin_port = htons(static_cast<uint16_t>(std::stoi(origin->port)));
  const int interval = std::atoi(argv[4]);

  std::string meminfo = "/proc/meminfo", human = "-h",
              columns = "--output=target,size,used,avail,pcent,source", pretty = "-p";
  char* const catArgs[] = {cat->data(), meminfo.data(), nullptr};
  char* const dfArgs[] = {df->data(), human.data(), columns.data(), nullptr};
  char* const uptimeArgs[] = {uptime->data(), pretty.data(), nullptr};

  // A body of the agent's shape, written once by the agent's own writer.
  const std::string body = json::encode(model::SystemMetrics{.memoryPercent = 41.5,
                                                             .memoryUsedGb = 9.8,
                                                             .memoryTotalGb = 23.5,
                                                             .diskUsedGb = 120.1,
                                                             .diskTotalGb = 251.9,
                                                             .diskPercent = 48,
                                                             .uptime = "up 1 hour",
                                                             .version = model::kAgentVersion})
                               .value();
  const std::string request = fmt::format(
      "GET /api/v1/agents/{}/commands HTTP/1.1\r\nHost: {}:{}\r\nAccept: */*\r\n"
      "Content-Type: application/json\r\nAuthorization: Bearer {}\r\nConnection: close\r\n"
      "Content-Length: {}\r\n\r\n{}",
      argv[2], origin->host, origin->port, argv[3], body.size(), body);

  for (;;) {
    std::fputs("checking in\n", stderr);
    const bool ok = run(catArgs) && run(dfArgs) && run(uptimeArgs) && sendRequest(server, request);
    std::fputs(ok ? "checked in\n" : "check-in failed\n", stderr);
    const timespec gap{interval, 0};
    nanosleep(&gap, nullptr);
  }
}
