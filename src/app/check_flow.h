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

#include "base/finding.h"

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
};

// The steps at which the caller may end the check (the window was closed)
// or show where the check is.
enum class CheckStep {
  key_accepted,   // the key was consumed (or needed no consuming); the scan starts next
  scan_finished,  // the scan returned its findings
  submitting,     // the account names are collected and the report sent next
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
};

enum class CheckStatus {
  submitted,          // the panel accepted the report
  not_submitted,      // no key or no panel address: the scan ran, nothing was sent
  key_refused,        // the panel refused the key (message: its explanation)
  panel_unreachable,  // the key could not be consumed: no address, no answer
  scan_failed,        // the scan threw (message: what it said, or kScanFailedText)
  submit_failed,      // the report was not accepted (message: the reason)
  abandoned,          // proceed() returned false
};

struct CheckOutcome {
  CheckStatus status = CheckStatus::abandoned;
  std::string message;        // for the player, Russian; empty when submitted
  std::vector<ScanHit> hits;  // the scan's final findings, once it ran
  std::int32_t files_checked = 0;
};

// Runs the whole check on the calling thread: check_key, then (when the key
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
CheckOutcome check_after_key(const CheckRequest& request, const CheckCallbacks& callbacks);

}  // namespace kestrel
