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

bool proceed(const CheckCallbacks& callbacks, CheckStep step) { return !callbacks.proceed || callbacks.proceed(step); }

CheckOutcome ended(CheckStatus status, std::string message = {}) {
  CheckOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

std::optional<CheckOutcome> check_key(const CheckRequest& request) {
  if (!request.consume_key) return std::nullopt;
  const PanelResult consumed = consume_access_key(request.api_url, request.key);
  if (consumed.ok) return std::nullopt;
  const bool unreachable = consumed.failure == PanelFailure::unreachable || consumed.failure == PanelFailure::no_address;
  return ended(unreachable ? CheckStatus::panel_unreachable : CheckStatus::key_refused, consumed.message);
}

CheckOutcome run_check_flow(const CheckRequest& request, const CheckCallbacks& callbacks) {
  if (std::optional<CheckOutcome> refused = check_key(request)) return std::move(*refused);
  if (!proceed(callbacks, CheckStep::key_accepted)) return ended(CheckStatus::abandoned);
  return check_after_key(request, callbacks);
}

CheckOutcome check_after_key(const CheckRequest& request, const CheckCallbacks& callbacks) {
  ScanOptions options;
  options.deep_scan = request.deep_scan;
  options.scan_processes = request.scan_processes;
  options.api_url = request.api_url;
  const auto engine = std::make_shared<ScanEngine>(options);
  if (callbacks.scan_started) callbacks.scan_started(engine);

  CheckOutcome outcome;
  try {
    outcome.hits = engine->scan(callbacks.progress, {});
  } catch (const std::exception& e) {
    crash_log_write(std::string("scan exception: ") + e.what());
    return ended(CheckStatus::scan_failed, e.what());
  } catch (...) {
    crash_log_write("scan unknown exception");
    return ended(CheckStatus::scan_failed, kScanFailedText);
  }
  outcome.files_checked = engine->files_checked;
  if (!proceed(callbacks, CheckStep::scan_finished)) return ended(CheckStatus::abandoned);

  if (request.api_url.empty() || request.key.empty()) {
    outcome.status = CheckStatus::not_submitted;
    return outcome;
  }
  if (!proceed(callbacks, CheckStep::submitting)) return ended(CheckStatus::abandoned);
  const std::vector<std::string> names = extract_minecraft_usernames();
  const PanelResult submitted = submit_scan_results(request.api_url, request.key, outcome.hits,
                                                    outcome.files_checked, request.deep_scan, names);
  if (!submitted.ok) {
    crash_log_write("submit failed: " + submitted.message);
    outcome.status = CheckStatus::submit_failed;
    outcome.message = submitted.message;
    return outcome;
  }
  if (!outcome.hits.empty()) crash_log_write("submit sent " + std::to_string(outcome.hits.size()) + " threats");
  outcome.status = CheckStatus::submitted;
  return outcome;
}

}  // namespace kestrel
