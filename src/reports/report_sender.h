#pragma once

// Where the agent's update, log and dependency reports go: through the
// outbox, which keeps each until the server has taken it, or straight to the
// server when there is no outbox (it could not be opened).

#include <string>

#include "client/client.h"
#include "model/records.h"
#include "platform/base/uuid.h"
#include "reports/outbox.h"
#include "reports/report_outcome.h"

namespace halvane::reports {

class ReportSender {
 public:
  // The client must outlive the sender, which sends directly until keepIn().
  explicit ReportSender(client::Client& client);

  // From now on reports go through `outbox` (null: directly).
  void keepIn(Outbox* outbox) { outbox_ = outbox; }

  ReportOutcome sendUpdates(const Uuid& agentId, const model::UpdateReport& report);
  ReportOutcome sendLog(const Uuid& agentId, const model::LogReport& report);
  // The report names no command; `commandId` is the dry run's, kept beside
  // it so that the dry run's log entry waits behind it.
  ReportOutcome sendDependencies(const Uuid& agentId, const model::DependencyReport& report,
                                 const std::string& commandId);

  // Sends what the outbox keeps and may go now (Outbox::deliverPending);
  // nothing without an outbox.
  void deliverPending(const Uuid& agentId);

 private:
  // Keeps the report in the outbox and sends what may go (Outbox::send).
  template <class T>
  ReportOutcome keep(const Uuid& agentId, client::ReportKind kind, const std::string& commandId,
                     const T& report);

  client::Client* client_;
  Outbox* outbox_ = nullptr;
};

}  // namespace halvane::reports
