#include "platform/socket_table.h"

#include <string>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

IpAddress ip(std::string_view text) {
  IpAddress address{};
  EXPECT_TRUE(parseIpAddress(text, address)) << text;
  return address;
}

TcpListener listener(std::string_view address, int port, uid_t owner, bool ipv6Socket) {
  return TcpListener{ip(address), port, owner, ipv6Socket};
}

// As an x86-64 kernel writes them (little-endian words).
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "4242 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "17 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:1F90 0100007F:C4FA 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "0 3 0000000000000000\n"
    "   3: 0200007F:FFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 "
    "9 1 0000000000000000 100 0 0 10 0\n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000   33        0 5 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:0050 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 6 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:2328 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  7        0 7 1 0000000000000000 100 0 0 10 0\n";

TEST(SocketTable, ReadsTheListenersOfBothTables) {
  auto v4 = parseTcpTable(kTcp, false);
  ASSERT_TRUE(v4) << v4.error().message;
  EXPECT_THAT(
      *v4, ElementsAre(listener("127.0.0.1", 8080, 1000, false), listener("0.0.0.0", 22, 0, false),
                       listener("127.0.0.2", 65535, 65534, false)));
  auto v6 = parseTcpTable(kTcp6, true);
  ASSERT_TRUE(v6) << v6.error().message;
  EXPECT_THAT(*v6, ElementsAre(listener("::1", 8080, 33, true), listener("::", 80, 0, true),
                               listener("::ffff:127.0.0.1", 9000, 7, true)));
  EXPECT_EQ(ipAddressText((*v6)[2].address), "127.0.0.1");
  EXPECT_EQ(ipAddressText((*v6)[0].address), "::1");
}

TEST(SocketTable, ALineItCannotReadIsAnError) {
  const std::string header = "  sl  local_address rem_address   st tx_queue\n";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"   0: 0100007F:1F90 00000000:0000 0A\n", "line 2: too few fields"},
      {"   0: 0100007G:1F90 00000000:0000 0A 0:0 0:0 0 0 0 0\n",
       "line 2: unreadable local address \"0100007G:1F90\""},
      {"   0: 0100007F:10000 00000000:0000 0A 0:0 0:0 0 0 0 0\n",
       "line 2: unreadable local address \"0100007F:10000\""},
      {"   0: 0100007F1F90 00000000:0000 0A 0:0 0:0 0 0 0 0\n",
       "line 2: unreadable local address \"0100007F1F90\""},
      {"   0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0 -1 0 0\n", "line 2: unreadable uid \"-1\""},
  };
  for (const auto& c : cases) {
    auto parsed = parseTcpTable(header + c.line, false);
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_EQ(parsed.error().message, c.error);
  }
  // A line of the other table's form.
  EXPECT_FALSE(parseTcpTable(std::string(kTcp), true));
}

TEST(SocketTable, TheListenersAConnectionReachesAreTheKernelsChoice) {
  const std::vector<TcpListener> all = {
      listener("127.0.0.1", 8080, 1, false), listener("0.0.0.0", 8080, 2, false),
      listener("::", 8080, 3, true),         listener("0.0.0.0", 9090, 4, false),
      listener("::", 9090, 5, true),         listener("::", 7070, 6, true),
      listener("::1", 6060, 7, true),        listener("::ffff:127.0.0.1", 5050, 8, true),
  };
  auto owners = [&](std::string_view address, int port) {
    std::vector<uid_t> found;
    for (const TcpListener& l : listenersReached(all, ip(address), port))
      found.push_back(l.owner);
    return found;
  };
  // The very address first, then the IPv4 wildcard, then the IPv6 one.
  EXPECT_THAT(owners("127.0.0.1", 8080), ElementsAre(1));
  EXPECT_THAT(owners("127.0.0.2", 8080), ElementsAre(2));
  EXPECT_THAT(owners("127.0.0.1", 9090), ElementsAre(4));
  EXPECT_THAT(owners("127.0.0.1", 7070), ElementsAre(6));
  EXPECT_THAT(owners("::1", 8080), ElementsAre(3));
  EXPECT_THAT(owners("::1", 6060), ElementsAre(7));
  EXPECT_THAT(owners("127.0.0.1", 5050), ElementsAre(8));
  // An IPv6 connection never reaches an IPv4 socket.
  EXPECT_THAT(owners("::1", 9090), ElementsAre(5));
  EXPECT_THAT(owners("127.0.0.1", 6060), IsEmpty());
  EXPECT_THAT(owners("127.0.0.1", 1), IsEmpty());
}

TEST(SocketTable, FindsThisProcesssOwnListener) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  auto all = tcpListeners();
  ::close(fd);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_THAT(*all, Contains(listener("127.0.0.1", port, ::geteuid(), false)));
}

TEST(SocketTable, AMissingIpv4TableIsAnErrorAMissingIpv6TableIsNone) {
  testing::TempDir dir;
  EXPECT_EQ(tcpListeners(dir.path()).error().message,
            "open " + dir.path() + "/tcp: No such file or directory");
  dir.write("tcp", std::string(kTcp));
  auto v4Only = tcpListeners(dir.path());
  ASSERT_TRUE(v4Only) << v4Only.error().message;
  EXPECT_EQ(v4Only->size(), 3u);
  dir.write("tcp6", "header\nnot a line of the table\n");
  EXPECT_EQ(tcpListeners(dir.path()).error().message,
            "read " + dir.path() + "/tcp6: line 2: too few fields");
}

TEST(SocketTable, UserNames) {
  EXPECT_EQ(userName(0), "root");
  EXPECT_EQ(userName(4000000000U), "");
}

}  // namespace
}  // namespace halvane
