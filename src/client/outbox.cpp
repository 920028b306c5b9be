/*
 * Keeps reports as files in one directory until the server takes them, and sends them in the order
 * they were made. send() writes the report down through keep(), then delivers from the front of
 * entries_ until its own turn comes. A failure that may pass sets held_, which stops deliveries
 * until deliverPending() clears it; a lasting refusal drops the report. entries_, ordered by
 * sequence, mirrors the files and bytes_ sums their sizes, so a change to a file must be matched
 * in both. open() rebuilds this state from the directory.
 */
#include "client/outbox.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/file.h"
#include "platform/log.h"

namespace halvane::client {
namespace {

// The largest uint64_t has 20 digits, so padding to this width fits every sequence number and
// makes names sort as their numbers do.
constexpr size_t kSequenceDigits = 20;
constexpr std::string_view kSuffix = ".json";

// What a scan's update report and log entry have in common.
struct CommandReference {
  std::string commandId;
};

constexpr auto jsonFields(json::Tag<CommandReference>) {
  return std::tuple{json::field("command_id", &CommandReference::commandId)};
}

// The inner braces take the width from the second argument: sequence 7 of a log report gives
// 00000000000000000007-logs.json.
std::string fileName(uint64_t sequence, ReportKind kind) {
  return fmt::format("{:0{}}-{}{}", sequence, kSequenceDigits, reportKindName(kind), kSuffix);
}

// The sequence number and kind of a name fileName() made.
std::optional<std::pair<uint64_t, ReportKind>> parseFileName(std::string_view name) {
  // The character at index 20 must be the dash. The suffix holds no dash, so it has to start at
  // index 21 or later, which keeps the length computed for kindName from going below zero.
  if (name.size() <= kSequenceDigits + 1 || name[kSequenceDigits] != '-' ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  uint64_t sequence = 0;
  const char* digits = name.data();
  const auto [end, error] = std::from_chars(digits, digits + kSequenceDigits, sequence);
  // A sign, space or letter stops the conversion early, and a number above the uint64_t range sets
  // an error; either way the name is rejected.
  if (error != std::errc() || end != digits + kSequenceDigits) return std::nullopt;
  const std::string_view kindName =
      name.substr(kSequenceDigits + 1, name.size() - kSequenceDigits - 1 - kSuffix.size());
  const auto kind = reportKindNamed(kindName);
  if (!kind) return std::nullopt;
  return std::pair{sequence, *kind};
}

// What the crash-safe writer leaves behind when it is cut off: ".NAME.tmp-X".
bool isHalfWritten(std::string_view name) {
  return name.starts_with(".") && name.find(".tmp-") != std::string_view::npos;
}

std::unexpected<Error> keptAfter(const Error& cause) {
  return fail("kept for sending again after: {}", cause.message);
}

}  // namespace

void markUpdatesNotAccepted(LogReport& entry, const Error& reason) {
  entry.result = "failure";
  entry.exitCode = 1;
  if (!entry.stderrText.empty()) entry.stderrText += '\n';
  entry.stderrText += reason.message;
}

Outbox::Outbox(std::string directory, OutboxLimits limits, std::vector<Entry> entries)
    : directory_(std::move(directory)), limits_(limits), entries_(std::move(entries)) {
  for (const Entry& entry : entries_) {
    bytes_ += entry.bytes;
    // With files 3 and 7 this ends at 8 or above, so a new report gets a name no kept report has
    // and sorts behind them.
    nextSequence_ = std::max(nextSequence_, entry.sequence + 1);
  }
}

Result<Outbox> Outbox::open(std::string directory, OutboxLimits limits) {
  // The parents are made first with 0755, so that 0700 is meant for the outbox directory itself.
  // For "/a/b" the parent is "/a"; a path directly under the root, or one without a slash, has
  // none to make.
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
    // Checked before the name is parsed: parseFileName() rejects these names too, and they would
    // then be left to pile up.
    if (isHalfWritten(name)) {
      (void)removeFile(path);
      continue;
    }
    const auto parsed = parseFileName(name);
    struct stat info {};
    if (!parsed || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back(Entry{.sequence = parsed->first,
                            .kind = parsed->second,
                            .path = path,
                            .bytes = static_cast<size_t>(info.st_size)});
  }
  // Delivery starts at the front, so the lowest sequence number has to be there whatever order the
  // listing came in.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  return Outbox(std::move(directory), limits, std::move(entries));
}

Status Outbox::send(Client& client, const Uuid& agentId, ReportKind kind, const std::string& body) {
  lastWaits_ = false;
  auto kept = keep(kind, body);
  if (!kept) {
    log::printf("⚠️ Could not keep a report for sending again: {}", kept.error().message);
    return client.sendReport(agentId, kind, body).status;
  }
  // An earlier delivery is still held, so this report queues behind it without a request; sending
  // it now would break the order.
  if (held_) {
    lastWaits_ = true;
    return keptAfter(*held_);
  }
  while (!entries_.empty()) {
    const bool own = entries_.front().sequence == *kept;
    const ReportDelivery delivery = deliverOldest(client, agentId);
    if (own) {
      lastWaits_ = !delivery.status && !delivery.refusedForGood;
      return delivery.status;
    }
    // Set when an older report could not go out. One dropped for good leaves held_ empty, and the
    // loop moves on to the next.
    if (held_) {
      lastWaits_ = true;
      return keptAfter(*held_);
    }
  }
  // Pushed out by the very reports it was sent behind.
  return fail("{} report dropped from the full outbox", reportKindName(kind));
}

void Outbox::deliverPending(Client& client, const Uuid& agentId) {
  held_.reset();
  size_t sent = 0;
  // Each pass either removes the front entry or sets held_, so the loop ends.
  while (!entries_.empty() && !held_) {
    if (deliverOldest(client, agentId).status) ++sent;
  }
  if (sent > 0) log::printf("📤 Sent {} report(s) kept from earlier attempts", sent);
  if (held_) {
    log::printf("⚠️ {} kept report(s) still waiting: {}", entries_.size(), held_->message);
  }
}

Result<uint64_t> Outbox::keep(ReportKind kind, const std::string& body) {
  // Tested before making room: otherwise the loop below would drop every kept report and the new
  // one still would not fit.
  if (body.size() > limits_.maxBytes) {
    return fail("a report of {} bytes does not fit the outbox of {} bytes", body.size(),
                limits_.maxBytes);
  }
  // Both limits count the new report as well. With maxReports at 3 and three kept, 3 + 1 exceeds 3
  // and the oldest goes.
  while (!entries_.empty() &&
         (entries_.size() + 1 > limits_.maxReports || bytes_ + body.size() > limits_.maxBytes)) {
    const Entry& oldest = entries_.front();
    log::printf("⚠️ Outbox full: dropped the oldest kept report ({} report {}, {} bytes)",
                reportKindName(oldest.kind), oldest.sequence, oldest.bytes);
    giveUpOldest(
        Error{fmt::format("{} report dropped from the full outbox", reportKindName(oldest.kind))});
  }
  const uint64_t sequence = nextSequence_;
  const std::string path = fmt::format("{}/{}", directory_, fileName(sequence, kind));
  if (auto written = writeFileAtomically(path, body, 0600); !written) {
    return std::unexpected(written.error());
  }
  ++nextSequence_;
  entries_.push_back(Entry{.sequence = sequence, .kind = kind, .path = path, .bytes = body.size()});
  bytes_ += body.size();
  return sequence;
}

ReportDelivery Outbox::deliverOldest(Client& client, const Uuid& agentId) {
  const Entry& oldest = entries_.front();
  auto body = readFile(oldest.path);
  if (!body) {
    log::printf("⚠️ Dropped a kept report that cannot be read: {}", body.error().message);
    giveUpOldest(body.error());
    return ReportDelivery{.status = std::unexpected(body.error()), .refusedForGood = true};
  }
  ReportDelivery delivery = client.sendReport(agentId, oldest.kind, *body);
  if (delivery.status) {
    removeOldest();
  } else if (delivery.refusedForGood) {
    log::printf("⚠️ Dropped a report the server refused: {}", delivery.status.error().message);
    giveUpOldest(delivery.status.error());
  } else {
    held_ = delivery.status.error();
  }
  return delivery;
}

void Outbox::giveUpOldest(const Error& reason) {
  std::optional<CommandReference> scan;
  // Only an update report leads back to a scan. Its command ID has to be read before
  // removeOldest() deletes the file.
  if (entries_.front().kind == ReportKind::updates) {
    if (auto body = readFile(entries_.front().path)) {
      if (auto reference = json::decodeDocument<CommandReference>(*body)) scan = *reference;
    }
  }
  removeOldest();
  if (scan) markScanLog(scan->commandId, reason);
}

void Outbox::markScanLog(const std::string& commandId, const Error& reason) {
  // The scan's log entry was kept behind its update report: it must not say
  // "success" now that the server will never have the updates.
  for (Entry& entry : entries_) {
    if (entry.kind != ReportKind::log) continue;
    const auto body = readFile(entry.path);
    if (!body) continue;
    auto report = json::decodeDocument<LogReport>(*body);
    if (!report || report->commandId != commandId || report->action != "scan_updates") continue;
    markUpdatesNotAccepted(*report, reason);
    const auto amended = json::encode(*report);
    if (!amended) return;
    if (auto written = writeFileAtomically(entry.path, *amended, 0600); !written) {
      log::printf("⚠️ {}", written.error().message);
      return;
    }
    // Done only after the file was replaced, so a failed write leaves the totals matching the old
    // file. With 900 bytes in all, an entry growing from 200 to 260 gives 960.
    bytes_ = bytes_ - entry.bytes + amended->size();
    entry.bytes = amended->size();
    return;
  }
}

void Outbox::removeOldest() {
  const Entry& oldest = entries_.front();
  if (auto removed = removeFile(oldest.path); !removed) {
    log::printf("⚠️ {}", removed.error().message);
  }
  // Must come before the erase, after which oldest no longer refers to the removed entry.
  bytes_ -= oldest.bytes;
  entries_.erase(entries_.begin());
}

}  // namespace halvane::client
