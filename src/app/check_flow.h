// The player's check, written once for the window and for --check: consume
// the access key at the panel, scan, collect the account names, submit the
// report under the key. The caller runs it on a thread of its own and hears
// of each step through callbacks. The window runs the key step and the rest
// on two threads, switching its display in between on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "client/delivery.h"

namespace kestrel {

class ScanEngine;

// The text of a scan that failed without saying why.
inline constexpr const char* kScanFailedText = "Сканирование завершилось с ошибкой";

struct CheckRequest {
  std::string api_url;
  std::string key;           // as the player typed it, normalised
  bool consume_key = true;   // false: the key (possibly empty) is not consumed first
  bool deep_scan = false;
  bool scan_processes = true;
  DeliveryPolicy delivery;   // how the report is sent to the panel
};

// The steps at which the caller may end the check (the window was closed)
// or show where the check is.
enum class CheckStep {
  key_accepted,   // the key was consumed (or needed no consuming); the scan starts next
  scan_finished,  // the scan returned its findings
  submitting,     // the account names are collected and the report sent next
  resending,      // a report kept from an earlier check under this key is sent, no scan runs
};

struct CheckCallbacks {
  // Called at each step; false ends the check there. Empty: always on.
  std::function<bool(CheckStep)> proceed;
  // The scan's progress; called from the scan's thread and the file walk's
  // workers.
  ProgressCallback progress;
  // The engine before it starts scanning, so that the caller can stop it
  // (ScanEngine::cancel); a stopped scan is submitted with what it found.
  std::function<void(const std::shared_ptr<ScanEngine>&)> scan_started;
  // The report's upload; called from the checking thread.
  UploadProgress upload_progress;
};

enum class CheckStatus {
  submitted,          // the panel accepted the report
  not_submitted,      // no key or no panel address: the scan ran, nothing was sent
  key_refused,        // the panel refused the key (message: its explanation)
  panel_unreachable,  // the key could not be consumed: no address, no answer
  scan_failed,        // the scan threw (message: what it said, or kScanFailedText)
  submit_failed,      // the report was not accepted after every try (message: the reason); it
                      // stays kept on disk when it could be written there
  abandoned,          // proceed() returned false
};

struct CheckOutcome {
  CheckStatus status = CheckStatus::abandoned;
  std::string message;        // for the player, Russian; empty when submitted
  std::vector<ScanHit> hits;  // the scan's final findings, once it ran
  std::int32_t files_checked = 0;
  std::vector<SourceCoverage> coverage;  // what the scan covered, once it ran
  bool resent = false;  // a kept report was sent again, no scan ran
  bool kept = false;    // submit_failed: the report waits on disk for another try
  std::string report;   // submit_failed: the request body, for another try when it could not be kept
};

// Runs the whole check on the calling thread: resend_kept_report when a
// report under the key waits on disk; otherwise check_key, then (when the key
// was accepted and proceed(key_accepted) agrees) check_after_key. Writes
// the activity log's lines of the scan's failure and of the submission
// ("scan exception: ...", "submit failed: ...", "submit sent N threats");
// the callers write their own start and end lines.
CheckOutcome run_check_flow(const CheckRequest& request, const CheckCallbacks& callbacks);

// The key step alone: consumes the key when the request asks for it. None
// when the check goes on; otherwise the outcome that ends it (key_refused,
// panel_unreachable).
std::optional<CheckOutcome> check_key(const CheckRequest& request);

// The rest of the check after the key step: scan, account names, submission.
// The report is kept on disk before it is sent and deleted once the panel
// acknowledged it.
CheckOutcome check_after_key(const CheckRequest& request, const CheckCallbacks& callbacks);

// When a report under the request's key waits on disk (an earlier delivery
// failed): announces CheckStep::resending and sends it, no key consumed and
// no scan; the outcome is submitted or submit_failed (resent set). None when
// there is no such report, or no key or address.
std::optional<CheckOutcome> resend_kept_report(const CheckRequest& request, const CheckCallbacks& callbacks);

// Another try after submit_failed: sends the report kept on disk under the
// key, or `report` (the failed outcome's) when none is kept there.
CheckOutcome deliver_again(const CheckRequest& request, const std::string& report, const CheckCallbacks& callbacks);

}  // namespace kestrel
