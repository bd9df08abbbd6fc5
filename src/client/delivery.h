// Delivering a report to the panel so that the player is never told it
// arrived when it did not: the report is kept in the data folder until the
// panel acknowledges it, the upload is tried a few times with pauses in
// between, and a kept report is sent again (on «Повторить», or when the
// same key is used again) without a new scan.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "client/panel_client.h"

namespace kestrel {

// What the player sees when a report could not be delivered.
inline constexpr const char* kMsgDeliveryFailed = "Не удалось отправить результаты модератору";

// How often and how patiently a report is sent: `attempts` tries, the
// pause before the second `first_pause`, doubling before each further one.
struct DeliveryPolicy {
  int attempts = 3;
  std::chrono::milliseconds first_pause{1000};
};

// Bytes of the request body handed to the connection so far, of its total:
// the deflated report's length, or the plain one's when that is what goes.
using UploadProgress = platform::UploadProgressFn;

// <data folder>/unsent/<digest of the key>.json: where the report submitted
// under `key` waits for the panel's acknowledgement.
std::filesystem::path kept_report_path(const std::string& key);

// Writes the report (the request body, which names its key) so that only the
// user can read it, replacing the whole file at once. False when it could
// not be written; the delivery goes on without it.
bool keep_report(const std::string& key, const std::string& payload);

// The kept report for `key`: only one whose body names exactly this key, so
// that a report is never sent under another key. None when there is none.
std::optional<std::string> kept_report(const std::string& key);

// Deletes the kept report for `key` (the panel has it).
void forget_kept_report(const std::string& key);

// Whether a failed submission is worth another try: no answer, a time-out,
// too many requests, a failure of the panel itself. A refusal for the
// report's content or key is given again to every try.
bool worth_retrying(const HttpResult& response);

// POSTs the report to <api_url>/api/scans/submit until the panel answers
// with success or the policy's tries are used up; logs each try. The report
// goes deflated (one zlib stream, "Content-Encoding: deflate"); a panel that
// answers 400 or 415 to that gets the same report plain at once, within the
// same try, and from then on only plain (an older panel reads the deflated
// bytes as JSON and refuses them). Should deflating fail, the report goes
// plain. The result's message is the panel's explanation of the last
// refusal, or kMsgSubmitUnreachable when it never answered. `payload` is the
// plain JSON, as keep_report keeps it.
PanelResult deliver_report(const std::string& api_url, const std::string& payload, const DeliveryPolicy& policy,
                           const UploadProgress& progress);

}  // namespace kestrel
