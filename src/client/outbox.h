#pragma once

// The reports the agent owes the server (update, log and dependency
// reports), kept on disk until the server has taken them, so that neither a
// failed request nor a restart loses one.
//
// One file per report in a directory of its own, named by a sequence number
// and the report's kind ("00000000000000000042-logs.json"), holding the
// request body exactly as it was first sent, written crash-safely. Reports
// are sent oldest first; once one fails, it and every later one wait for the
// next deliverPending(). The outbox is bounded in count and bytes: a report
// that does not fit pushes out the oldest, which is logged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace halvane::client {

struct OutboxLimits {
  size_t maxReports = 100;
  size_t maxBytes = size_t{16} << 20;
};

class Outbox {
 public:
  // Opens the directory (made with mode 0700 when missing, its parents with
  // 0755) with what earlier runs left in it; files half-written by a crash
  // are removed, other files ignored. Fails when it cannot be made or read.
  static Result<Outbox> open(std::string directory, OutboxLimits limits = {});

  // Keeps `body` and, unless a delivery failed since the last
  // deliverPending(), sends what waits, oldest first, up to it. Returns the
  // report's own outcome: nothing once the server took it, else the error it
  // met, or "kept for sending again after: CAUSE" when an earlier report
  // failed first. A report the server refuses for good is removed and logged;
  // one that cannot be kept (a full disk) is logged and sent directly.
  Status send(Client& client, const Uuid& agentId, ReportKind kind, const std::string& body);

  // Sends everything that waits, oldest first, until one fails, and logs
  // what was sent and what still waits.
  void deliverPending(Client& client, const Uuid& agentId);

  // Whether the report last handed to send() waits to be sent again.
  bool lastWaits() const { return lastWaits_; }
  // How many reports wait.
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t sequence;
    ReportKind kind;
    std::string path;
    size_t bytes;
  };

  Outbox(std::string directory, OutboxLimits limits, std::vector<Entry> entries);

  // Writes the report as the newest entry, pushing out the oldest ones when
  // it would not fit; its sequence number.
  Result<uint64_t> keep(ReportKind kind, const std::string& body);
  // Sends the oldest entry; removes it once taken or refused for good, or
  // remembers the failure so that nothing more is sent until the next
  // deliverPending().
  ReportDelivery deliverOldest(Client& client, const Uuid& agentId);
  // Removes the oldest entry for good. A scan's update report given up this
  // way turns its log entry, when that still waits, into a failure.
  void giveUpOldest(const Error& reason);
  // Marks the waiting log entry of the scan `commandId` as failed.
  void markScanLog(const std::string& commandId, const Error& reason);
  void removeOldest();

  std::string directory_;
  OutboxLimits limits_;
  std::vector<Entry> entries_;  // oldest first
  size_t bytes_ = 0;
  uint64_t nextSequence_ = 1;
  std::optional<Error> held_;  // the failure that holds the rest back
  bool lastWaits_ = false;
};

// Makes a scan's log entry tell that its update report was not accepted and
// will not be: "failure", exit code 1, and the reason added to stderrText.
void markUpdatesNotAccepted(LogReport& entry, const Error& reason);

}  // namespace halvane::client
