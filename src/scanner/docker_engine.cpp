/*
 * Speaks HTTP to a Docker Engine and decodes its JSON answers into records. The operations pass
 * through getVersioned, which pings first while the version is unsettled, puts the version before
 * the path and turns a status other than 200 into an error. ping calls get directly, so
 * negotiation cannot call itself. The shared state is version_ and negotiated_: the constructor
 * sets both and afterwards only negotiate changes them.
 */
#include "scanner/docker_engine.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "model/answer_limits.h"
#include "platform/base/text.h"
#include "platform/json/json.h"

namespace halvane::scanner {

namespace {

// Engines too old to send Api-Version speak this one.
constexpr std::string_view kOldestApiVersion = "1.24";

HttpClientOptions httpOptions(const DockerEngineConfig& config) {
  return HttpClientOptions{.timeout = kEngineTimeout,
                           .unixSocketPath = config.socketPath,
                           .caFile = config.caFile,
                           .clientCertFile = config.certFile,
                           .clientKeyFile = config.keyFile,
                           .maxBodyBytes = model::answer_limits::kDockerEngine};
}

// References hold only these; anything else is escaped so that it cannot
// change the request's path or query.
std::string escapePath(std::string_view text) {
  std::string out;
  for (char c : text) {
    // "/", ":" and "@" stay because references contain them; "%" does not, so text that is already
    // escaped is escaped again: "%2F" becomes "%252F".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~:/@+").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      // The cast keeps bytes above 0x7F from being formatted as negative numbers where char is
      // signed.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

struct EngineMessage {
  std::string message;
};

constexpr auto jsonFields(json::Tag<EngineMessage>) {
  return std::tuple{json::field("message", &EngineMessage::message)};
}

// Takes the JSON message if there is one, else the trimmed body, else the status text, so a
// plain-text body such as "starting" still reaches the user.
Error daemonError(const HttpResponse& response) {
  auto answer = json::decodeFirstValue<EngineMessage>(response.body);
  std::string text = answer && !answer->message.empty()
                         ? answer->message
                         : std::string(text::trimSpace(response.body));
  if (text.empty()) text = response.statusText;
  return Error{"Error response from daemon: " + text};
}

// The version as a path may carry it ("1.41"); empty for anything else,
// which then speaks the Engine's own version through the unversioned paths.
std::string pathVersion(std::string_view offered) {
  // Compiled once, on first use. FullMatch needs the whole text to match, so "1.24/../x" is
  // refused although it begins with a version.
  static const RE2 kVersion(R"([0-9]+\.[0-9]+)");
  return RE2::FullMatch(offered, kVersion) ? std::string(offered) : std::string();
}

int versionPart(std::string_view text) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole part: "2a" gives 0, and so does a number too large for int.
  return ec == std::errc() && ptr == text.data() + text.size() ? value : 0;
}

}  // namespace

int compareApiVersions(std::string_view a, std::string_view b) {
  auto left = text::split(a, ".");
  auto right = text::split(b, ".");
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    int x = i < left.size() ? versionPart(left[i]) : 0;
    int y = i < right.size() ? versionPart(right[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// config_ is declared before http_ and version_, so they can read it once the argument has been
// moved away. A pinned version counts as negotiated even when pathVersion reduces it to an empty
// one.
DockerEngineClient::DockerEngineClient(DockerEngineConfig config)
    : config_(std::move(config)),
      http_(httpOptions(config_)),
      version_(config_.apiVersion.empty() ? std::string(kEngineApiVersion)
                                          : pathVersion(config_.apiVersion)),
      negotiated_(!config_.apiVersion.empty()) {}

Result<DockerEngineClient> DockerEngineClient::fromEnvironment() {
  auto config = engineConfigFromEnvironment();
  if (!config) return std::unexpected(config.error());
  return DockerEngineClient(std::move(*config));
}

void DockerEngineClient::negotiate(const HttpResponse& ping) {
  if (negotiated_) return;
  // One successful ping settles the version for the client's lifetime, whatever its header holds.
  negotiated_ = true;
  std::string offered = ping.headers.value("Api-Version");
  if (offered.empty()) offered = kOldestApiVersion;
  const std::string usable = pathVersion(offered);
  // The version is only ever lowered or emptied: an offer of "1.24" replaces "1.41", while "1.45"
  // leaves it.
  if (usable.empty() || compareApiVersions(usable, version_) < 0) version_ = usable;
}

Result<HttpResponse> DockerEngineClient::get(const std::string& path) {
  // Only a transport failure is an error here; callers check the status themselves.
  auto response = http_.send(HttpRequest{.url = config_.baseUrl + path});
  if (!response) {
    return failWrapped(fmt::format("error during connect to {}", config_.host), response.error());
  }
  return response;
}

Result<HttpResponse> DockerEngineClient::getVersioned(const std::string& path) {
  // A failed ping leaves the version as it was; the next request tries again.
  if (!negotiated_) (void)ping();
  // Built after the ping, which may just have changed version_.
  auto response = get(version_.empty() ? path : fmt::format("/v{}{}", version_, path));
  if (!response) return response;
  if (response->status != 200) return std::unexpected(daemonError(*response));
  return response;
}

Status DockerEngineClient::ping() {
  auto response = get("/_ping");
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(daemonError(*response));
  // Reached only on status 200, so a failing Engine's headers cannot settle the version.
  negotiate(*response);
  return {};
}

Result<std::vector<ContainerSummary>> DockerEngineClient::listContainers() {
  auto response = getVersioned("/containers/json?all=1");
  if (!response) return std::unexpected(response.error());
  return json::decodeFirstValue<std::vector<ContainerSummary>>(response->body);
}

Result<ImageInspect> DockerEngineClient::inspectImage(std::string_view reference) {
  auto response = getVersioned(fmt::format("/images/{}/json", escapePath(reference)));
  if (!response) return std::unexpected(response.error());
  return json::decodeFirstValue<ImageInspect>(response->body);
}

}  // namespace halvane::scanner
