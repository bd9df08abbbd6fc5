// Report delivery.
#include "client/delivery.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "base/activity_log.h"
#include "base/data_paths.h"
#include "base/json.h"
#include "client/submit.h"
#include "platform/files.h"
#include "platform/private_file.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A report is a few megabytes at most (800 findings); anything larger in
// the folder is not one of ours.
constexpr std::size_t kMaxKeptReport = 64u << 20;

// FNV-1a: the key never becomes part of a path as typed.
std::string key_digest(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The report as one zlib stream at zlib's default level; none when zlib
// fails, and the report then goes plain. JSON of findings repeats itself
// enough to shrink to a tenth, which a slow uplink feels.
std::optional<std::string> deflate_report(const std::string& payload) {
  if (payload.size() > std::numeric_limits<uLong>::max() / 2) return std::nullopt;
  const uLong length = static_cast<uLong>(payload.size());
  std::string out(compressBound(length), '\0');
  uLongf written = static_cast<uLongf>(out.size());
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &written, reinterpret_cast<const Bytef*>(payload.data()), length,
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// A panel that does not take the coding: one that knows the header refuses
// it with 415, an older one reads the deflated bytes as JSON and answers 400.
bool coding_refused(const HttpResult& response) { return response.status == 400 || response.status == 415; }

}  // namespace

fs::path kept_report_path(const std::string& key) { return data_folder() / "unsent" / (key_digest(key) + ".json"); }

bool keep_report(const std::string& key, const std::string& payload) {
  const fs::path path = kept_report_path(key);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const bool kept = platform::write_private_file(path, payload);
  crash_log_write(kept ? "report kept until delivered" : "report could not be kept on disk");
  return kept;
}

std::optional<std::string> kept_report(const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::optional<std::string> payload = platform::read_file(kept_report_path(key), kMaxKeptReport + 1);
  if (!payload || payload->size() > kMaxKeptReport) return std::nullopt;
  if (payload->empty() || payload->front() != '{' || json_quoted_after_member(*payload, "key") != key) {
    return std::nullopt;
  }
  return payload;
}

void forget_kept_report(const std::string& key) {
  if (key.empty()) return;
  platform::delete_file(kept_report_path(key));
}

bool worth_retrying(const HttpResult& response) {
  return response.status == 0 || response.status == 408 || response.status == 429 || response.status >= 500;
}

PanelResult deliver_report(const std::string& api_url, const std::string& payload, const DeliveryPolicy& policy,
                           const UploadProgress& progress) {
  if (api_url.empty()) return {false, kMsgNoKeyOrUrl, PanelFailure::no_address};
  const platform::HttpRequest plain{panel_endpoint(api_url, "/api/scans/submit")};
  platform::HttpRequest deflated_request = plain;
  deflated_request.content_encoding = "deflate";
  const std::optional<std::string> deflated = deflate_report(payload);
  if (!deflated) crash_log_write("submit: the report could not be deflated; sending it plain");
  bool plain_only = !deflated;
  std::chrono::milliseconds pause = policy.first_pause;
  PanelResult result;
  for (int attempt = 1;; ++attempt) {
    HttpResult response;
    if (!plain_only) {
      response = platform::http_post_json(deflated_request, *deflated, progress);
      if (coding_refused(response)) {
        // The panel's word on the plain report is the one that counts.
        crash_log_write("submit: the panel refused the deflated report (HTTP " + std::to_string(response.status) +
                        "); sending it plain");
        plain_only = true;
      }
    }
    if (plain_only) response = platform::http_post_json(plain, payload, progress);
    if (response.status == 0) {
      crash_log_write("submit failed: no HTTP response");
      result = {false, kMsgSubmitUnreachable, PanelFailure::unreachable};
    } else if (response.status < 400) {
      crash_log_write("submit ok");
      return {true, "", PanelFailure::none};
    } else {
      std::string detail = extract_json_detail(response.body);
      crash_log_write("submit failed: HTTP " + std::to_string(response.status) + " " + detail);
      result = {false, detail.empty() ? std::string(kMsgSubmitFailed) : std::move(detail), PanelFailure::refused};
    }
    if (attempt >= policy.attempts || !worth_retrying(response)) return result;
    crash_log_write("submit retry " + std::to_string(attempt + 1) + " of " + std::to_string(policy.attempts) +
                    " in " + std::to_string(pause.count()) + " ms");
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace kestrel
