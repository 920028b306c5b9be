#include "platform/socket_table.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/text.h"

namespace halvane {
namespace {

constexpr std::string_view kListenState = "0A";
constexpr IpAddress kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool parseHex(std::string_view text, uint32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": each group of eight digits is one 32-bit word of the
// address as the kernel holds it, printed in the machine's own byte order.
bool parseTableAddress(std::string_view text, bool ipv6, IpAddress& address, int& port) {
  const size_t colon = text.find(':');
  const size_t digits = ipv6 ? 32 : 8;
  uint32_t portValue = 0;
  if (colon != digits || !parseHex(text.substr(colon + 1), portValue) || portValue > 65535) {
    return false;
  }
  address = ipv6 ? IpAddress{} : kMappedPrefix;
  for (size_t word = 0; word < digits / 8; ++word) {
    uint32_t value = 0;
    if (!parseHex(text.substr(word * 8, 8), value)) return false;
    std::memcpy(address.data() + (ipv6 ? word * 4 : 12), &value, 4);
  }
  port = static_cast<int>(portValue);
  return true;
}

}  // namespace

bool parseIpAddress(std::string_view text, IpAddress& address) {
  const std::string copy(text);
  in_addr v4{};
  if (::inet_aton(copy.c_str(), &v4) != 0) {
    address = kMappedPrefix;
    std::memcpy(address.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  std::memcpy(address.data(), &v6, 16);
  return true;
}

bool isIpv4(const IpAddress& address) {
  return std::memcmp(address.data(), kMappedPrefix.data(), 12) == 0;
}

std::string ipAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isIpv4(address)) {
    ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

Result<std::vector<TcpListener>> parseTcpTable(std::string_view text, bool ipv6Table) {
  std::vector<TcpListener> listeners;
  size_t lineNumber = 0;
  text::LineReader lines(text);
  while (auto line = lines.next()) {
    ++lineNumber;
    const auto fields = text::fields(*line);
    if (fields.empty() || lineNumber == 1) continue;  // the header
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (fields.size() < 8) return fail("line {}: too few fields", lineNumber);
    if (fields[3] != kListenState) continue;
    TcpListener listener;
    listener.ipv6Socket = ipv6Table;
    uint32_t owner = 0;
    if (!parseTableAddress(fields[1], ipv6Table, listener.address, listener.port)) {
      return fail("line {}: unreadable local address \"{}\"", lineNumber, fields[1]);
    }
    auto [end, error] =
        std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), owner);
    if (error != std::errc() || end != fields[7].data() + fields[7].size()) {
      return fail("line {}: unreadable uid \"{}\"", lineNumber, fields[7]);
    }
    listener.owner = owner;
    listeners.push_back(listener);
  }
  return listeners;
}

Result<std::vector<TcpListener>> tcpListeners(const std::string& procNet) {
  std::vector<TcpListener> all;
  for (const bool ipv6 : {false, true}) {
    const std::string path = procNet + (ipv6 ? "/tcp6" : "/tcp");
    auto text = readFileIfExists(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) {
      if (ipv6) continue;  // IPv6 is off
      return fail("open {}: No such file or directory", path);
    }
    auto listeners = parseTcpTable(**text, ipv6);
    if (!listeners) return failWrapped(fmt::format("read {}", path), listeners.error());
    all.insert(all.end(), listeners->begin(), listeners->end());
  }
  return all;
}

std::vector<TcpListener> listenersReached(const std::vector<TcpListener>& listeners,
                                          const IpAddress& address, int port) {
  const IpAddress v4Any = kMappedPrefix;
  const IpAddress v6Any{};
  auto bound = [&](const IpAddress& to, auto&& also) {
    std::vector<TcpListener> found;
    for (const TcpListener& l : listeners) {
      if (l.port == port && l.address == to && also(l)) found.push_back(l);
    }
    return found;
  };
  auto exact = bound(address, [](const TcpListener&) { return true; });
  if (!exact.empty()) return exact;
  if (isIpv4(address)) {
    auto wildcard = bound(v4Any, [](const TcpListener& l) { return !l.ipv6Socket; });
    if (!wildcard.empty()) return wildcard;
  }
  return bound(v6Any, [](const TcpListener& l) { return l.ipv6Socket; });
}

std::string userName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

}  // namespace halvane
