#include "reports/outbox.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/http/http_url.h"
#include "platform/os/file.h"
#include "platform/os/log.h"

namespace halvane::reports {

namespace {

constexpr size_t kSequenceDigits = 20;
constexpr std::string_view kKeptSuffix = ".kept";
// What an earlier version kept: the body alone.
constexpr std::string_view kPlainSuffix = ".json";
// The longest any wait may have been set for; one further off was set by a
// wall clock that has since been put back.
constexpr auto kLongestWait = std::chrono::duration_cast<Duration>(kMaxReportRetryAfter);

// The command a log or update report names.
struct CommandReference {
  std::string commandId;
};

constexpr auto jsonFields(json::Tag<CommandReference>) {
  return std::tuple{json::field("command_id", &CommandReference::commandId)};
}

std::string fileName(uint64_t sequence, client::ReportKind kind) {
  return fmt::format("{:0{}}-{}{}", sequence, kSequenceDigits, client::reportKindName(kind),
                     kKeptSuffix);
}

struct ParsedName {
  uint64_t sequence;
  client::ReportKind kind;
  bool plainBody;
};

// What a name fileName() or an earlier version made stands for.
std::optional<ParsedName> parseFileName(std::string_view name) {
  const bool plainBody = name.ends_with(kPlainSuffix);
  const std::string_view suffix = plainBody ? kPlainSuffix : kKeptSuffix;
  if (name.size() <= kSequenceDigits + 1 || name[kSequenceDigits] != '-' ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  uint64_t sequence = 0;
  const char* digits = name.data();
  const auto [end, error] = std::from_chars(digits, digits + kSequenceDigits, sequence);
  if (error != std::errc() || end != digits + kSequenceDigits) return std::nullopt;
  const std::string_view kindName =
      name.substr(kSequenceDigits + 1, name.size() - kSequenceDigits - 1 - suffix.size());
  const auto kind = client::reportKindNamed(kindName);
  if (!kind) return std::nullopt;
  return ParsedName{sequence, *kind, plainBody};
}

// What the crash-safe writer leaves behind when it is cut off: ".NAME.tmp-X".
bool isHalfWritten(std::string_view name) {
  return name.starts_with(".") && name.find(".tmp-") != std::string_view::npos;
}

std::string commandLabel(const std::string& commandId) {
  return commandId.empty() ? std::string("without a command id")
                           : fmt::format("of command {}", commandId);
}

std::string describe(client::ReportKind kind, const std::string& commandId) {
  return fmt::format("the {} report {}", client::reportKindName(kind), commandLabel(commandId));
}

// The answers that tell of the server as a whole rather than of the report:
// it is out of reach, refuses the token, sheds load or names a time to come
// back. Nothing else is sent before the report has gone.
bool holdsEverything(const client::ServerAnswer& answer) {
  return answer.status == 0 || answer.status == 401 || answer.status == 403 ||
         answer.status == 429 || answer.status == 503 || answer.retryAfter.has_value();
}

// The wait after the report's `failedTries`-th failure.
Duration retryWait(int64_t failedTries, const std::optional<std::chrono::seconds>& retryAfter) {
  Duration wait = std::chrono::duration_cast<Duration>(kFirstRetryWait);
  for (int64_t i = 1; i < failedTries; ++i)
    wait *= 2;
  if (retryAfter) {
    wait = std::max(wait, std::chrono::duration_cast<Duration>(
                              std::min(*retryAfter, std::chrono::seconds(kMaxReportRetryAfter))));
  }
  return wait;
}

}  // namespace

Outbox::Outbox(std::string directory, OutboxLimits limits, const Clock& clock,
               std::vector<Entry> entries)
    : directory_(std::move(directory)),
      limits_(limits),
      clock_(&clock),
      entries_(std::move(entries)) {
  for (const Entry& entry : entries_) {
    bytes_ += entry.bytes;
    nextSequence_ = std::max(nextSequence_, entry.sequence + 1);
  }
}

Result<Outbox> Outbox::open(std::string directory, const ReportOwner& owner, const Clock& clock,
                            OutboxLimits limits) {
  const size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeDirectories(directory.substr(0, slash), 0755); !made) {
      return std::unexpected(made.error());
    }
  }
  // Command output and package lists are for root's eyes only.
  if (auto made = makeDirectories(directory, 0700); !made) return std::unexpected(made.error());
  // Kept reports are read back and sent as they stand, so the directory (its
  // own entry "." standing for any file in it) must be one that no one but
  // root and the agent's own user can fill.
  if (auto trusted = checkFileLocation(directory + "/.", Access::write); !trusted) {
    return std::unexpected(trusted.error());
  }
  auto names = listDirectory(directory);
  if (!names) return std::unexpected(names.error());

  std::vector<Entry> entries;
  for (const std::string& name : *names) {
    const std::string path = fmt::format("{}/{}", directory, name);
    if (isHalfWritten(name)) {
      (void)removeFile(path);
      continue;
    }
    const auto parsed = parseFileName(name);
    struct stat info {};
    if (!parsed || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    Entry entry{.sequence = parsed->sequence,
                .kind = parsed->kind,
                .path = path,
                .bytes = static_cast<size_t>(info.st_size),
                .plainBody = parsed->plainBody,
                .report = {}};
    if (!entry.plainBody) {
      auto text = readFile(path);
      auto report = text ? json::decodeDocument<KeptReport>(*text)
                         : Result<KeptReport>(std::unexpected(text.error()));
      if (!report) {
        log::warning("⚠️ Dropped a kept report that cannot be read: {}: {}", path,
                     report.error().message);
        (void)removeFile(path);
        continue;
      }
      entry.report = std::move(*report);
      entry.report.body.clear();
      // A count no try could have left is read as the nearest one.
      entry.report.failedTries =
          std::clamp<int64_t>(entry.report.failedTries, 0, kMaxReportTries - 1);
    }
    entries.push_back(std::move(entry));
  }
  // Kept files before plain bodies of the same sequence number.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.sequence != b.sequence ? a.sequence < b.sequence : !a.plainBody && b.plainBody;
  });
  // A crash between writing a taken-over report anew and removing its plain
  // body leaves both: the plain body goes.
  for (size_t i = 1; i < entries.size();) {
    const Entry& kept = entries[i - 1];
    const Entry& plain = entries[i];
    if (plain.plainBody && !kept.plainBody && plain.sequence == kept.sequence &&
        plain.kind == kept.kind) {
      (void)removeFile(plain.path);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  Outbox outbox(std::move(directory), limits, clock, std::move(entries));
  outbox.adoptPlainBodies(owner);
  return outbox;
}

void Outbox::adoptPlainBodies(const ReportOwner& owner) {
  // An earlier version kept the body alone, for the registration it ran
  // with; an upgrade starts the agent with that same registration, so the
  // reports are taken over for it, and written anew at once so that a later
  // registration finds them marked as this one's.
  size_t adopted = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.plainBody) continue;
    entry.report.serverUrl = owner.serverUrl;
    entry.report.agentId = owner.agentId;
    auto body = readFile(entry.path);
    // Left as it is: sending finds it unreadable too, and drops it then.
    if (!body) continue;
    if (auto reference = json::decodeDocument<CommandReference>(*body)) {
      entry.report.commandId = reference->commandId;
    }
    // A dependency report names no command; that version kept a dry run's
    // log entry right behind it.
    if (entry.kind == client::ReportKind::dependencies && i + 1 < entries_.size()) {
      const Entry& next = entries_[i + 1];
      if (next.plainBody && next.kind == client::ReportKind::log &&
          next.sequence == entry.sequence + 1) {
        auto text = readFile(next.path);
        auto log = text ? json::decodeDocument<model::LogReport>(*text)
                        : Result<model::LogReport>(std::unexpected(text.error()));
        if (log && log->action == "dry_run") entry.report.commandId = log->commandId;
      }
    }
    if (auto written = rewrite(entry, *body); !written) {
      log::warning("⚠️ {}", written.error().message);
    }
    ++adopted;
  }
  if (adopted > 0) {
    log::info("📥 Took over {} report(s) kept by an earlier version, for agent {} at {}", adopted,
              owner.agentId.toString(), redactedUrl(owner.serverUrl));
  }
}

ReportOutcome Outbox::send(client::Client& client, const Uuid& agentId, client::ReportKind kind,
                           const std::string& commandId, const std::string& body) {
  const KeptReport report{
      .serverUrl = client.baseUrl(), .agentId = agentId, .commandId = commandId, .body = body};
  bool droppedWithItsCommand = false;
  auto kept = keep(kind, report, droppedWithItsCommand);
  if (!kept && droppedWithItsCommand) {
    return ReportOutcome{.status = std::unexpected(kept.error()), .fate = Fate::lost};
  }
  if (!kept) {
    const std::string line =
        fmt::format("⚠️ Could not keep a report for sending again: {}", kept.error().message);
    client::ReportDelivery direct = client.sendReport(agentId, kind, body);
    if (direct.status) {
      log::warning(line);
      return ReportOutcome{};
    }
    return ReportOutcome{.status = direct.status,
                         .fate = Fate::lost,
                         .note = ReportNote{log::Severity::warning, line}};
  }
  Pass pass{.own = *kept};
  deliver(client, agentId, pass);
  ReportOutcome outcome{.status = pass.ownStatus.value_or(Status{})};
  if (!outcome.status) {
    outcome.fate = pass.ownWaits ? Fate::kept : Fate::lost;
    outcome.note = std::move(pass.ownNote);
  }
  return outcome;
}

void Outbox::deliverPending(client::Client& client, const Uuid& agentId) {
  Pass pass;
  deliver(client, agentId, pass);
  if (pass.sent > 0) log::info("📤 Sent {} report(s) kept from earlier attempts", pass.sent);
}

Result<uint64_t> Outbox::keep(client::ReportKind kind, const KeptReport& report,
                              bool& droppedWithItsCommand) {
  auto text = json::encode(report);
  if (!text) return std::unexpected(text.error());
  if (text->size() > limits_.maxBytes) {
    return fail("a report of {} bytes does not fit the outbox of {} bytes", text->size(),
                limits_.maxBytes);
  }
  while (!entries_.empty() &&
         (entries_.size() + 1 > limits_.maxReports || bytes_ + text->size() > limits_.maxBytes)) {
    droppedWithItsCommand =
        droppedWithItsCommand || entries_.front().report.commandId == report.commandId;
    dropWithCommand(0, "the outbox is full", "", nullptr);
  }
  // Sent alone, it would reach the server without the report it follows.
  if (droppedWithItsCommand) {
    return fail("{} dropped with an earlier report of its command from the full outbox",
                describe(kind, report.commandId));
  }
  const uint64_t sequence = nextSequence_;
  const std::string path = fmt::format("{}/{}", directory_, fileName(sequence, kind));
  if (auto written = writeFileAtomically(path, *text, 0600); !written) {
    return std::unexpected(written.error());
  }
  ++nextSequence_;
  KeptReport state = report;
  state.body.clear();
  entries_.push_back(Entry{.sequence = sequence,
                           .kind = kind,
                           .path = path,
                           .bytes = text->size(),
                           .plainBody = false,
                           .report = std::move(state)});
  bytes_ += text->size();
  return sequence;
}

void Outbox::deliver(client::Client& client, const Uuid& agentId, Pass& pass) {
  dropForeign(ReportOwner{client.baseUrl(), agentId});
  const Timestamp now = clock_->now();
  std::map<std::string, std::string> heldCommands;  // command: why its reports wait
  size_t i = 0;
  while (i < entries_.size()) {
    Entry& entry = entries_[i];
    KeptReport& state = entry.report;
    const bool own = pass.own == entry.sequence;
    if (const auto held = heldCommands.find(state.commandId); held != heldCommands.end()) {
      if (own) pass.waitBehind(held->second);
      ++i;
      continue;
    }
    if (state.notBefore.after(now + kLongestWait)) state.notBefore = now + kLongestWait;
    if (state.notBefore.after(now)) {
      if (state.holdsAll) {
        pass.waitBehind(state.lastAnswer);
        return;
      }
      heldCommands.emplace(state.commandId, state.lastAnswer);
      ++i;
      continue;
    }

    auto body = bodyOf(entry);
    if (!body) {
      if (own) pass.ownStatus = std::unexpected(body.error());
      dropWithCommand(i, "it cannot be read", body.error().message, &pass);
      continue;
    }
    const client::ReportDelivery delivery = client.sendReport(agentId, entry.kind, *body);
    if (delivery.status) {
      if (own) pass.ownStatus = Status{};
      ++pass.sent;
      removeEntry(i);
      continue;
    }
    const std::string answer = delivery.status.error().message;
    if (own) pass.ownStatus = delivery.status;
    if (delivery.refusedForGood()) {
      dropWithCommand(i, "refused for good", answer, &pass);
      continue;
    }
    ++state.failedTries;
    state.lastAnswer = answer;
    if (state.failedTries >= kMaxReportTries) {
      dropWithCommand(i, fmt::format("failed {} times", state.failedTries), answer, &pass);
      continue;
    }
    state.notBefore = now + retryWait(state.failedTries, delivery.answer.retryAfter);
    state.holdsAll = holdsEverything(delivery.answer);
    if (auto written = rewrite(entry, *body); !written) {
      log::warning("⚠️ {}", written.error().message);
    }
    const std::string kept =
        fmt::format("📥 Kept {} to send again from {} (failed try {} of {})",
                    describe(entry.kind, state.commandId), formatRfc3339Seconds(state.notBefore),
                    state.failedTries, kMaxReportTries);
    if (own) {
      // Its caller logs the failure itself; this follows.
      pass.ownNote = ReportNote{log::Severity::info, kept};
      pass.ownWaits = true;
    } else {
      log::info("{}: {}", kept, answer);
    }
    if (state.holdsAll) {
      pass.waitBehind(answer);
      return;
    }
    heldCommands.emplace(state.commandId, answer);
    ++i;
  }
}

void Outbox::dropForeign(const ReportOwner& current) {
  std::vector<std::pair<ReportOwner, size_t>> dropped;
  for (size_t i = 0; i < entries_.size();) {
    const ReportOwner owner{entries_[i].report.serverUrl, entries_[i].report.agentId};
    if (owner == current) {
      ++i;
      continue;
    }
    auto same = std::find_if(dropped.begin(), dropped.end(),
                             [&](const auto& counted) { return counted.first == owner; });
    if (same == dropped.end()) {
      dropped.emplace_back(owner, 1);
    } else {
      ++same->second;
    }
    removeEntry(i);
  }
  for (const auto& [owner, count] : dropped) {
    log::warning(
        "⚠️ Dropped {} kept report(s) made for agent {} at {}, another registration than this "
        "one: they are sent to no other",
        count, owner.agentId.toString(), redactedUrl(owner.serverUrl));
  }
}

void Outbox::dropWithCommand(size_t index, const std::string& why, const std::string& answer,
                             Pass* pass) {
  const Entry first = entries_[index];
  size_t later = 0;
  for (size_t i = entries_.size(); i-- > index;) {
    if (i != index && entries_[i].report.commandId != first.report.commandId) continue;
    if (i != index) ++later;
    if (pass != nullptr && pass->own == entries_[i].sequence && i != index) {
      pass->ownStatus = fail("dropped with an earlier report of its command: {}", answer);
      pass->ownWaits = false;
    }
    removeEntry(i);
  }
  std::string line =
      fmt::format("⚠️ Dropped {} ({})", describe(first.kind, first.report.commandId), why);
  if (later > 0) line += fmt::format(", and the {} later report(s) of that command with it", later);
  if (!answer.empty()) line += ": " + answer;
  if (pass != nullptr && pass->own == first.sequence) {
    // Its caller logs the failure itself; this follows.
    pass->ownNote = ReportNote{log::Severity::warning, line};
    pass->ownWaits = false;
  } else {
    log::warning(line);
  }
}

Result<std::string> Outbox::bodyOf(const Entry& entry) const {
  auto text = readFile(entry.path);
  if (!text || entry.plainBody) return text;
  auto report = json::decodeDocument<KeptReport>(*text);
  if (!report) return std::unexpected(report.error());
  return std::move(report->body);
}

Status Outbox::rewrite(Entry& entry, const std::string& body) {
  KeptReport full = entry.report;
  full.body = body;
  auto text = json::encode(full);
  if (!text) return std::unexpected(text.error());
  const std::string path = fmt::format("{}/{}", directory_, fileName(entry.sequence, entry.kind));
  if (auto written = writeFileAtomically(path, *text, 0600); !written) {
    return std::unexpected(written.error());
  }
  if (entry.plainBody) {
    if (auto removed = removeFile(entry.path); !removed) {
      log::warning("⚠️ {}", removed.error().message);
    }
    entry.plainBody = false;
    entry.path = path;
  }
  bytes_ = bytes_ - entry.bytes + text->size();
  entry.bytes = text->size();
  return {};
}

void Outbox::removeEntry(size_t index) {
  if (auto removed = removeFile(entries_[index].path); !removed) {
    log::warning("⚠️ {}", removed.error().message);
  }
  bytes_ -= entries_[index].bytes;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace halvane::reports
