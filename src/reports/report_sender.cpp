/*
 * Sends update, log and dependency reports by one of two paths, chosen on each call by whether an
 * outbox is set. Without one, the client is called once and a failure loses the report. With one,
 * the report is encoded as JSON and the outbox decides its outcome.
 */
#include "reports/report_sender.h"

#include "platform/json/json.h"
#include "platform/os/log.h"

namespace halvane::reports {

void ReportOutcome::logFailure(std::string_view line) const {
  log::error(line);
  if (note) log::write(note->severity, note->text);
}

// Only the address is stored, so the client must outlive this sender.
ReportSender::ReportSender(client::Client& client) : client_(&client) {}

namespace {

// A report sent without an outbox is lost when the server does not take it.
ReportOutcome sentDirectly(Status status) {
  if (status) return ReportOutcome{};
  return ReportOutcome{.status = std::move(status), .fate = Fate::lost};
}

}  // namespace

// Callers check outbox_ first, since it is dereferenced here. A report that cannot be encoded is
// lost before the outbox sees it.
template <class T>
ReportOutcome ReportSender::keep(const Uuid& agentId, client::ReportKind kind,
                                 const std::string& commandId, const T& report) {
  auto body = json::encode(report);
  if (!body) return ReportOutcome{.status = std::unexpected(body.error()), .fate = Fate::lost};
  return outbox_->send(*client_, agentId, kind, commandId, *body);
}

ReportOutcome ReportSender::sendUpdates(const Uuid& agentId, const model::UpdateReport& report) {
  if (outbox_ == nullptr) return sentDirectly(client_->reportUpdates(agentId, report));
  return keep(agentId, client::ReportKind::updates, report.commandId, report);
}

ReportOutcome ReportSender::sendLog(const Uuid& agentId, const model::LogReport& report) {
  if (outbox_ == nullptr) return sentDirectly(client_->reportLog(agentId, report));
  return keep(agentId, client::ReportKind::log, report.commandId, report);
}

ReportOutcome ReportSender::sendDependencies(const Uuid& agentId,
                                             const model::DependencyReport& report,
                                             const std::string& commandId) {
  // The command id goes unused here; only the outbox needs it, to tie the report to its command.
  if (outbox_ == nullptr) return sentDirectly(client_->reportDependencies(agentId, report));
  return keep(agentId, client::ReportKind::dependencies, commandId, report);
}

void ReportSender::deliverPending(const Uuid& agentId) {
  if (outbox_ != nullptr) outbox_->deliverPending(*client_, agentId);
}

}  // namespace halvane::reports
