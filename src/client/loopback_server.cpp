#include "client/loopback_server.h"

#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/http/http_url.h"

namespace halvane::client {
namespace {

constexpr int kFirstUnprivilegedPort = 1024;

// Where a connection to the URL goes, when that is a loopback address and a
// port any user may take, over plain HTTP.
struct LoopbackTarget {
  std::vector<IpAddress> addresses;
  int port = 0;
};

IpAddress ipv4Loopback() {
  IpAddress address{};
  parseIpAddress("127.0.0.1", address);
  return address;
}

IpAddress ipv6Loopback() {
  IpAddress address{};
  address[15] = 1;
  return address;
}

std::optional<LoopbackTarget> parseLoopbackTarget(const std::string& url) {
  const auto origin = originOf(url);
  if (!origin || origin->scheme != "http") return std::nullopt;
  int port = 0;
  const std::string& portText = origin->port;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (error != std::errc() || end != portText.data() + portText.size() ||
      port < kFirstUnprivilegedPort) {
    return std::nullopt;
  }
  std::string_view host = origin->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  // Names that always mean this host, whatever the resolver says.
  if (host == "localhost" || host.ends_with(".localhost")) {
    return LoopbackTarget{{ipv4Loopback(), ipv6Loopback()}, port};
  }
  IpAddress address{};
  if (!parseIpAddress(host, address)) return std::nullopt;
  const IpAddress unspecifiedV4 = [] {
    IpAddress any{};
    parseIpAddress("0.0.0.0", any);
    return any;
  }();
  // A connection to the unspecified address goes to the loopback one.
  if (address == unspecifiedV4) return LoopbackTarget{{ipv4Loopback()}, port};
  if (address == IpAddress{}) return LoopbackTarget{{ipv6Loopback()}, port};
  if (isIpv4(address) ? address[12] == 127 : address == ipv6Loopback()) {
    return LoopbackTarget{{address}, port};
  }
  return std::nullopt;
}

// The target of the URL last asked about on this thread, kept: every request
// of a client asks about the same few URLs, and parsing one costs more than
// the lookup of its listener. The target depends on the URL's text alone.
const std::optional<LoopbackTarget>& loopbackTarget(const std::string& url) {
  struct Last {
    std::string url;
    std::optional<LoopbackTarget> target;
  };
  thread_local std::optional<Last> last;
  if (!last || last->url != url) last.emplace(Last{url, parseLoopbackTarget(url)});
  return last->target;
}

std::string where(const IpAddress& address, int port) {
  return isIpv4(address) ? fmt::format("{}:{}", ipAddressText(address), port)
                         : fmt::format("[{}]:{}", ipAddressText(address), port);
}

std::string owner(uid_t uid) {
  const std::string name = userName(uid);
  return name.empty() ? fmt::format("uid {}", uid) : fmt::format("uid {} ({})", uid, name);
}

Status checkOwner(const TcpListener& listener, uid_t agentUser) {
  if (listener.owner == 0 || listener.owner == agentUser) return {};
  return fail("refused: the listener on {} belongs to {}, not to root or to the agent's user",
              where(listener.address, listener.port), owner(listener.owner));
}

Status checkOwners(const LoopbackTarget& target, const std::vector<TcpListener>& listeners,
                   uid_t agentUser) {
  for (const IpAddress& address : target.addresses) {
    for (const TcpListener& listener : listenersReached(listeners, address, target.port)) {
      if (auto owned = checkOwner(listener, agentUser); !owned) return owned;
    }
  }
  return {};
}

std::unexpected<Error> cannotTell(const Error& cause) {
  return failWrapped("refused: cannot tell who listens on the server's port", cause);
}

}  // namespace

Status checkLoopbackServer(const std::string& url) {
  // Only a loopback server needs the socket table.
  const std::optional<LoopbackTarget>& target = loopbackTarget(url);
  if (!target) return {};
  const uid_t agentUser = ::geteuid();
  // The kernel's own choice for each address, one lookup each.
  std::vector<TcpListener> reached;
  for (const IpAddress& address : target->addresses) {
    auto found = tcpListenerReached(address, target->port);
    if (!found) return cannotTell(found.error());
    if (*found) reached.push_back(**found);
  }
  if (!reached.empty()) {
    for (const TcpListener& listener : reached) {
      if (auto owned = checkOwner(listener, agentUser); !owned) return owned;
    }
    return {};
  }
  // No lookup found a socket: either nothing listens, or the kernel cannot
  // look, which it says alike. The whole table tells the two apart.
  auto listeners = tcpListeners();
  if (!listeners) return cannotTell(listeners.error());
  return checkOwners(*target, *listeners, agentUser);
}

Status checkLoopbackServer(const std::string& url, const std::vector<TcpListener>& listeners,
                           uid_t agentUser) {
  const std::optional<LoopbackTarget>& target = loopbackTarget(url);
  if (!target) return {};
  return checkOwners(*target, listeners, agentUser);
}

}  // namespace halvane::client
