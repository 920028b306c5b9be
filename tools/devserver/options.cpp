/*
 * Turns the command line into Options in two passes. The first splits the arguments into options
 * with their values and positional words; the second, once the command is known, checks that each
 * option belongs to it and applies the value. The split is needed because options may stand before
 * the command word. optionModes() is the table both passes rely on, and the first error ends the
 * parse.
 */
#include "devserver/options.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace halvane::devserver {
namespace {

// The whole text must be the number: "12x", "+5", " 5" and empty text are refused, and so is a
// value too large for 64 bits.
Result<int64_t> parseInteger(const std::string& option, const std::string& text, int64_t min) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min) {
    return fail("{} needs a whole number of at least {}, not \"{}\"", option, min, text);
  }
  return value;
}

// "HOST:PORT", with an IPv6 address in brackets.
Status parseListen(const std::string& text, Options& options) {
  // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:80"
  // splits at index 5 into "[::1]" and "80", and the brackets are then dropped.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return fail("--listen needs HOST:PORT, not \"{}\"", text);
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Port 0 is allowed and asks for any free port.
  auto port = parseInteger("the port of --listen", text.substr(colon + 1), 0);
  if (!port) return std::unexpected(port.error());
  if (*port > 65535) return fail("the port of --listen must be at most 65535");
  options.host = host;
  options.port = static_cast<int>(*port);
  return {};
}

// "updates,logs": the report kinds of --refuse-reports.
Status parseRefused(const std::string& text, Options& options) {
  static constexpr std::string_view kKinds[] = {"updates", "logs", "dependencies", "system-info"};
  // A repeated option replaces the earlier list instead of adding to it.
  options.refusedReports.clear();
  size_t start = 0;
  // With <= an empty last entry is still examined, so "logs," and empty text are refused. For
  // "updates,logs" start goes 0, 8, 13, and 13 is past the size of 12, which ends the loop.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string kind = text.substr(start, comma - start);
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) {
      return fail("--refuse-reports takes updates, logs, dependencies or system-info, not \"{}\"",
                  kind);
    }
    options.refusedReports.push_back(kind);
    start = comma + 1;
  }
  return {};
}

// Expects a name that is in optionModes(). Names not matched above the number parsing are taken as
// one of the two numeric options, so a new option of another kind needs its own branch before
// that.
Status apply(const std::string& name, const std::string& value, Options& options) {
  if (name == "--listen") return parseListen(value, options);
  if (name == "--refuse-reports") return parseRefused(value, options);
  if (name == "--state") {
    if (value.empty()) return fail("--state needs a file name");
    options.statePath = value;
    return {};
  }
  if (name == "--server") {
    options.serverUrl = value;
    return {};
  }
  // A token lifetime must be at least 1 second, while the check-in interval may be 0.
  auto number = parseInteger(name, value, name == "--token-ttl" ? 1 : 0);
  if (!number) return std::unexpected(number.error());
  (name == "--token-ttl" ? options.tokenTtlSeconds : options.checkInInterval) = *number;
  return {};
}

// Lists the known options and the commands that accept them. An option missing here is reported as
// unknown.
const std::map<std::string, std::vector<Mode>>& optionModes() {
  static const std::map<std::string, std::vector<Mode>> modes = {
      {"--listen", {Mode::serve}},
      {"--token-ttl", {Mode::serve}},
      {"--check-in-interval", {Mode::serve}},
      {"--refuse-reports", {Mode::serve}},
      {"--state", {Mode::serve, Mode::queue, Mode::show}},
      {"--server", {Mode::queue, Mode::show}},
  };
  return modes;
}

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::serve:
      return "serve";
    case Mode::queue:
      return "queue";
    case Mode::show:
      return "show";
    case Mode::help:
      return "help";
  }
  return "";
}

}  // namespace

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::pair<std::string, std::string>> given;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins at once, whatever follows; only an error in an earlier argument comes first.
    if (arg == "-h" || arg == "--help") {
      options.mode = Mode::help;
      return options;
    }
    // Words without leading dashes, such as the key=value pairs of queue, are kept in order as
    // positional.
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    // Only the first equals sign splits, so a value may contain more of them. Without one, substr
    // gets npos and returns the whole argument.
    const auto equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (!optionModes().contains(name)) return fail("unknown option {}", name);
    if (equals != std::string::npos) {
      given.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even if it starts with dashes, and the loop skips
      // it.
      given.emplace_back(name, args[++i]);
    } else {
      return fail("{} needs a value", name);
    }
  }

  static const std::map<std::string, Mode> kModes = {
      {"serve", Mode::serve}, {"queue", Mode::queue}, {"show", Mode::show}, {"help", Mode::help}};
  // Without a command word the mode keeps its default from Options.
  if (!positional.empty()) {
    auto mode = kModes.find(positional.front());
    if (mode == kModes.end()) return fail("unknown command {}", positional.front());
    options.mode = mode->second;
    positional.erase(positional.begin());
  }
  if (options.mode == Mode::help) return options;

  // Applied in the order given, so the last of several equal options wins. at() cannot throw here,
  // because the first pass let only known names through.
  for (const auto& [name, value] : given) {
    const auto& modes = optionModes().at(name);
    if (std::find(modes.begin(), modes.end(), options.mode) == modes.end()) {
      return fail("{} is not an option of {}", name, nameOf(options.mode));
    }
    if (auto ok = apply(name, value, options); !ok) return std::unexpected(ok.error());
  }

  // The command word is already removed, so n counts only its arguments.
  const size_t n = positional.size();
  if (options.mode == Mode::serve && n != 0) return fail("serve takes no arguments");
  if (options.mode == Mode::queue && n < 2) return fail("queue needs AGENT_ID and TYPE");
  if (options.mode == Mode::show && n > 1) return fail("show takes at most one AGENT_ID");
  options.arguments = std::move(positional);
  return options;
}

// The defaults and report kinds are written out as text here and must be kept in step with Options
// and parseRefused.
std::string usage() {
  return R"(Usage:
  halvane-devserver [serve] [--listen HOST:PORT] [--state FILE]
                    [--token-ttl SECONDS] [--check-in-interval SECONDS]
                    [--refuse-reports KIND[,KIND...]]
      Serves the agent API under /api/v1/agents and the admin API under
      /admin/v1. Defaults: --listen 127.0.0.1:8080, --state
      halvane-devserver-state.json, --token-ttl 900, --check-in-interval 60.
      --refuse-reports answers every report of the kinds (updates, logs,
      dependencies, system-info) with 503, as a failing server would.

  halvane-devserver queue AGENT_ID TYPE [key=value ...] [--server URL] [--state FILE]
      Queues a command for the agent on the running server. A value that is
      JSON (2, true, ["a","b"], {"k":1}, "quoted text") is sent as such,
      anything else as text.

  halvane-devserver show [AGENT_ID] [--server URL] [--state FILE]
      Prints the server's state, or one agent's, as indented JSON without
      tokens.

  queue and show talk to the server at --server (default
  http://127.0.0.1:8080) with the admin token kept in the state file.
)";
}

}  // namespace halvane::devserver
