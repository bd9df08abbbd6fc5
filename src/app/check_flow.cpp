// The player's check.
#include "app/check_flow.h"

#include <exception>
#include <utility>

#include "base/activity_log.h"
#include "client/panel_client.h"
#include "client/submit.h"
#include "identity/usernames.h"
#include "scan/engine.h"

namespace kestrel {
namespace {

// An empty proceed callback counts as consent to go on.
bool proceed(const CheckCallbacks& callbacks, CheckStep step) { return !callbacks.proceed || callbacks.proceed(step); }

// Only status and message are set, so an outcome ended after the scan carries no hits or coverage.
CheckOutcome ended(CheckStatus status, std::string message = {}) {
  CheckOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  return outcome;
}

// Sends the report, kept on disk under the key, and forgets it once the
// panel acknowledged it.
void deliver(const CheckRequest& request, const std::string& payload, const CheckCallbacks& callbacks,
             CheckOutcome& outcome) {
  const PanelResult submitted = deliver_report(request.api_url, payload, request.delivery, callbacks.upload_progress);
  // On failure, kept is re-checked on disk because keep_report may itself have failed. The payload
  // is also stored in the outcome so deliver_again can retry without a disk copy.
  if (!submitted.ok) {
    crash_log_write("submit failed: " + submitted.message);
    outcome.status = CheckStatus::submit_failed;
    outcome.message = submitted.message;
    outcome.kept = kept_report(request.key).has_value();
    outcome.report = payload;
    return;
  }
  forget_kept_report(request.key);
  outcome.status = CheckStatus::submitted;
}

}  // namespace

std::optional<CheckOutcome> resend_kept_report(const CheckRequest& request, const CheckCallbacks& callbacks) {
  // Returning none here lets run_check_flow go on to the key step.
  if (request.api_url.empty() || request.key.empty()) return std::nullopt;
  std::optional<std::string> payload = kept_report(request.key);
  if (!payload) return std::nullopt;
  crash_log_write("kept report found for the key: sending it again, no scan");
  if (!proceed(callbacks, CheckStep::resending)) return ended(CheckStatus::abandoned);
  CheckOutcome outcome;
  outcome.resent = true;
  deliver(request, *payload, callbacks, outcome);
  return outcome;
}

CheckOutcome deliver_again(const CheckRequest& request, const std::string& report, const CheckCallbacks& callbacks) {
  const std::optional<std::string> kept = kept_report(request.key);
  CheckOutcome outcome;
  outcome.resent = true;
  // Prefers the disk copy. If there is neither a disk copy nor a passed report, or no key or
  // address, nothing is sent.
  if (request.api_url.empty() || request.key.empty() || (!kept && report.empty())) {
    outcome.status = CheckStatus::not_submitted;
    return outcome;
  }
  deliver(request, kept ? *kept : report, callbacks, outcome);
  return outcome;
}

std::optional<CheckOutcome> check_key(const CheckRequest& request) {
  if (!request.consume_key) return std::nullopt;
  const PanelResult consumed = consume_access_key(request.api_url, request.key);
  if (consumed.ok) return std::nullopt;
  // no_address and unreachable become panel_unreachable; every other failure is reported as
  // key_refused.
  const bool unreachable = consumed.failure == PanelFailure::unreachable || consumed.failure == PanelFailure::no_address;
  return ended(unreachable ? CheckStatus::panel_unreachable : CheckStatus::key_refused, consumed.message);
}

CheckOutcome run_check_flow(const CheckRequest& request, const CheckCallbacks& callbacks) {
  // The kept report is tried first, so a check whose delivery failed earlier is sent again without
  // consuming the key or scanning.
  if (std::optional<CheckOutcome> resent = resend_kept_report(request, callbacks)) return std::move(*resent);
  if (std::optional<CheckOutcome> refused = check_key(request)) return std::move(*refused);
  if (!proceed(callbacks, CheckStep::key_accepted)) return ended(CheckStatus::abandoned);
  return check_after_key(request, callbacks);
}

CheckOutcome check_after_key(const CheckRequest& request, const CheckCallbacks& callbacks) {
  ScanOptions options;
  options.deep_scan = request.deep_scan;
  options.scan_processes = request.scan_processes;
  options.api_url = request.api_url;
  // The engine is shared so the scan_started callback can hold it and cancel it from another
  // thread.
  const auto engine = std::make_shared<ScanEngine>(options);
  if (callbacks.scan_started) callbacks.scan_started(engine);

  CheckOutcome outcome;
  try {
    outcome.hits = engine->scan(callbacks.progress, {});
  } catch (const std::exception& e) {
    crash_log_write(std::string("scan exception: ") + e.what());
    // A throwing scan loses its findings; the outcome carries only the message.
    return ended(CheckStatus::scan_failed, e.what());
  } catch (...) {
    crash_log_write("scan unknown exception");
    return ended(CheckStatus::scan_failed, kScanFailedText);
  }
  outcome.files_checked = engine->files_checked;
  outcome.coverage = engine->coverage();
  if (!proceed(callbacks, CheckStep::scan_finished)) return ended(CheckStatus::abandoned);

  // With no address or key the findings are returned but neither kept on disk nor sent.
  if (request.api_url.empty() || request.key.empty()) {
    outcome.status = CheckStatus::not_submitted;
    return outcome;
  }
  if (!proceed(callbacks, CheckStep::submitting)) return ended(CheckStatus::abandoned);
  const std::vector<std::string> names = extract_minecraft_usernames();
  const std::string payload = build_scan_report(request.key, outcome.hits, outcome.files_checked,
                                                request.deep_scan, names, outcome.coverage);
  // The report is kept before sending, so if sending fails or the process dies, the next run with
  // the same key resends it through resend_kept_report.
  keep_report(request.key, payload);
  deliver(request, payload, callbacks, outcome);
  if (outcome.status != CheckStatus::submitted) return outcome;
  if (!outcome.hits.empty()) crash_log_write("submit sent " + std::to_string(outcome.hits.size()) + " threats");
  return outcome;
}

}  // namespace kestrel
