#pragma once

// The reports the agent owes the server (update, log and dependency
// reports), kept on disk until the server has taken them, so that neither a
// failed request nor a restart loses one.
//
// One file per report in a directory of its own, named by a sequence number
// and the report's kind ("00000000000000000042-logs.kept"), written
// crash-safely. It holds the request body exactly as it was first sent,
// together with what the body does not say: the server URL and agent it was
// made for, the command it reports on, and how often sending it has failed.
//
// Reports are sent oldest first. One the server does not take is tried again
// later, at most kMaxReportTries times in all, at least kFirstRetryWait after
// the first failure and twice as long after each further one (5, 10, 20, 40
// minutes: the last try comes more than an hour after the first), and never
// before a Retry-After of its answer has passed. Meanwhile it holds back the
// later reports of its own command (a scan's update report never goes
// without its log entry); when the answer tells of the server as a whole (no
// answer, a refused token, 429, 503, a Retry-After), every later report waits
// with it. After its last try it is dropped and logged, and the later reports
// of its command with it. A refusal the same bytes would meet again (see
// ReportDelivery::refusedForGood) drops it at once. Reports made for another
// server or agent are dropped, never sent to this one. The outbox is bounded
// in count and bytes: a report that does not fit pushes out the oldest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/os/log.h"
#include "reports/report_outcome.h"

namespace halvane::reports {

// How often a report is tried before it is given up.
inline constexpr int kMaxReportTries = 5;
// The wait after a report's first failed try; it doubles with each further one.
inline constexpr std::chrono::minutes kFirstRetryWait{5};
// The longest wait a report's Retry-After is honoured for.
inline constexpr std::chrono::hours kMaxReportRetryAfter{6};

struct OutboxLimits {
  size_t maxReports = 100;
  size_t maxBytes = size_t{16} << 20;
};

// The registration a report was made for: the server URL and agent id.
struct ReportOwner {
  std::string serverUrl;
  Uuid agentId;

  friend bool operator==(const ReportOwner&, const ReportOwner&) = default;
};

// A kept report as its file holds it.
struct KeptReport {
  std::string serverUrl;
  Uuid agentId;
  std::string commandId;
  int64_t failedTries = 0;
  Timestamp notBefore;     // zero: at once
  bool holdsAll = false;   // the last failure holds back every later report
  std::string lastAnswer;  // the last failure's text
  std::string body;
};

constexpr auto jsonFields(json::Tag<KeptReport>) {
  return std::tuple{json::field("server_url", &KeptReport::serverUrl),
                    json::field("agent_id", &KeptReport::agentId),
                    json::field("command_id", &KeptReport::commandId),
                    json::field("failed_tries", &KeptReport::failedTries),
                    json::field("not_before", &KeptReport::notBefore),
                    json::field("holds_all", &KeptReport::holdsAll),
                    json::field("last_answer", &KeptReport::lastAnswer),
                    json::field("body", &KeptReport::body)};
}

class Outbox {
 public:
  // Opens the directory (made with mode 0700 when missing, its parents with
  // 0755) with what earlier runs left in it; files half-written by a crash
  // and files that cannot be read are removed, other files ignored. Plain
  // report bodies that an earlier version kept ("NNN-logs.json") are taken
  // over for `owner`, the registration the agent now runs with. Times are
  // read from `clock`, which must outlive the outbox. Fails when the
  // directory cannot be made or read.
  static Result<Outbox> open(std::string directory, const ReportOwner& owner, const Clock& clock,
                             OutboxLimits limits = {});

  // Keeps `body`, the report on command `commandId`, for the server and
  // agent the client talks to, and sends what waits and may go now, oldest
  // first, up to it. Returns the report's own outcome: sent, kept to be sent
  // again or lost, with the error it met and, when it failed, what the
  // outbox did with it as the note for the caller to log after its own line.
  // A report that cannot be kept (a full disk) is sent directly.
  ReportOutcome send(client::Client& client, const Uuid& agentId, client::ReportKind kind,
                     const std::string& commandId, const std::string& body);

  // Sends every kept report that may go now, oldest first, and logs what
  // was sent, what failed and what was dropped.
  void deliverPending(client::Client& client, const Uuid& agentId);

  // How many reports wait.
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t sequence;
    client::ReportKind kind;
    std::string path;
    size_t bytes;
    bool plainBody;     // a file of an earlier version: the body alone
    KeptReport report;  // without its body, which stays on disk
  };

  // One walk over the kept reports, and what it did with the one of send().
  struct Pass {
    std::optional<uint64_t> own;
    std::optional<Status> ownStatus;  // once decided
    bool ownWaits = false;
    // What became of it, when it failed: logged by the caller after its own line.
    std::optional<ReportNote> ownNote;
    size_t sent = 0;

    // The report of send(), not decided yet, waits behind a failure.
    void waitBehind(const std::string& cause) {
      if (!own || ownStatus) return;
      ownStatus = fail("kept for sending again after: {}", cause);
      ownWaits = true;
    }
  };

  Outbox(std::string directory, OutboxLimits limits, const Clock& clock,
         std::vector<Entry> entries);

  // Takes over the plain bodies of an earlier version for `owner`.
  void adoptPlainBodies(const ReportOwner& owner);
  // Writes the report as the newest entry, pushing out the oldest ones (with
  // the later reports of their commands) when it would not fit; its sequence
  // number. Sets `droppedWithItsCommand` when an earlier report of its own
  // command was pushed out: then it must not be sent at all.
  Result<uint64_t> keep(client::ReportKind kind, const KeptReport& report,
                        bool& droppedWithItsCommand);
  void deliver(client::Client& client, const Uuid& agentId, Pass& pass);
  // Drops the reports made for anyone but `current`, with a line per owner.
  void dropForeign(const ReportOwner& current);
  // Drops entries_[index] and the later reports of its command, in one line.
  void dropWithCommand(size_t index, const std::string& why, const std::string& answer, Pass* pass);
  // The entry's body as it was first sent.
  Result<std::string> bodyOf(const Entry& entry) const;
  // Writes the entry's file anew with its state and body.
  Status rewrite(Entry& entry, const std::string& body);
  // Removes entries_[index] and its file.
  void removeEntry(size_t index);

  std::string directory_;
  OutboxLimits limits_;
  const Clock* clock_;
  std::vector<Entry> entries_;  // oldest first
  size_t bytes_ = 0;
  uint64_t nextSequence_ = 1;
};

}  // namespace halvane::reports
