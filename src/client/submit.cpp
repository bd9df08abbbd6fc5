// Scan submission.
#include "client/submit.h"

#include <algorithm>

#include "base/activity_log.h"
#include "base/json.h"
#include "base/text.h"
#include "client/delivery.h"
#include "identity/device.h"
#include "platform/device.h"

namespace kestrel {
namespace {

// This is a plain substring test with no identifier boundaries, so "funpay" also matches inside
// "myfunpayshop".
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Writes "name":"value" with no leading comma, so callers add the separators. Only the value is
// escaped, so `name` must be a literal that needs no escaping.
void append_string_member(std::string& out, const char* name, const std::string& value) {
  out += '"';
  out += name;
  out += "\":\"";
  out += json_escape(value);
  out += '"';
}

}  // namespace

DeviceIdentity collect_device_identity() {
  DeviceIdentity device;
  device.hostname = platform::computer_name().value_or("PC");
  device.device_ip = get_device_ip();
  device.hwid = get_device_hwid();
  return device;
}

// Judged on the text that is sent, not on the kinds of evidence: the rule
// is part of the submission format, and findings made elsewhere (with labels
// this program does not write) are judged by it too. The comparisons fold
// ASCII only, as to_lower does, so "Корзина" is not "корзина".
bool is_priority_finding(const ScanHit& hit) {
  // Each field is lower-cased once. Most tests below are substring tests, but "корзина", "usn
  // journal" and "jumplist" must equal the whole type, so "jumplist (recent)" is not a priority by
  // its type.
  const std::string name = to_lower(hit.threat_name);
  const std::string type = to_lower(hit.match_type);
  const std::string path = to_lower(hit.path);
  return contains(name, "funpay") || contains(name, "anti-forensics") || contains(name, "shellbag") ||
         contains(name, "удалено") || contains(type, "браузер") || contains(type, "shellbag") ||
         type == "корзина" || type == "usn journal" || type == "jumplist" || contains(path, "$recycle.bin");
}

std::vector<const ScanHit*> select_findings_for_submission(const std::vector<ScanHit>& hits) {
  std::vector<const ScanHit*> order;
  order.reserve(hits.size());
  for (const ScanHit& hit : hits) order.push_back(&hit);
  // stable_partition keeps the original order inside each group. With 1000 hits, 50 of them
  // priority, the cut keeps those 50 followed by the first 750 others.
  std::stable_partition(order.begin(), order.end(), [](const ScanHit* h) { return is_priority_finding(*h); });
  // The pointers point into `hits`, so the vector passed in must outlive the result.
  if (order.size() > kMaxSubmittedFindings) order.resize(kMaxSubmittedFindings);
  return order;
}

std::string build_submission_payload(const std::string& key, const std::vector<const ScanHit*>& findings,
                                     std::int32_t files_checked, bool deep_scan, const DeviceIdentity& device,
                                     const std::vector<std::string>& usernames,
                                     const std::vector<SourceCoverage>& coverage,
                                     std::optional<std::size_t> found_total) {
  // The body is assembled by hand in a fixed member order. Reordering the appends changes the
  // exact bytes the header promises.
  std::string out = "{";
  append_string_member(out, "key", key);
  out += ",\"files_checked\":" + std::to_string(files_checked);
  out += ",\"deep_scan\":";
  out += deep_scan ? "true" : "false";
  out += ',';
  append_string_member(out, "hostname", device.hostname);
  out += ',';
  append_string_member(out, "device_ip", device.device_ip);
  out += ',';
  append_string_member(out, "hwid", device.hwid);
  out += ",\"usernames\":[";
  for (size_t i = 0; i < usernames.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + json_escape(usernames[i]) + '"';
  }
  // threats_count is the number of findings actually sent, after the cut.
  out += "],\"threats_count\":" + std::to_string(findings.size());
  // threats_found is never below threats_count. With found_total 1000 and 800 sent, it is 1000;
  // with no found_total, it equals the count sent.
  out += ",\"threats_found\":" + std::to_string(std::max(found_total.value_or(0), findings.size()));
  out += ",\"threats\":[";
  for (size_t i = 0; i < findings.size(); ++i) {
    const ScanHit& hit = *findings[i];
    if (i > 0) out += ',';
    out += '{';
    append_string_member(out, "threat_name", hit.threat_name);
    out += ",\"level\":\"";
    out += level_text(hit.level);
    out += "\",";
    append_string_member(out, "path", hit.path);
    out += ',';
    append_string_member(out, "match_type", hit.match_type);
    out += ',';
    append_string_member(out, "description", hit.description);
    // Optional members are left out entirely when absent or empty, never written as null.
    if (hit.ban_days) out += ",\"ban_days\":" + std::to_string(*hit.ban_days);
    if (!hit.at.empty()) {
      out += ',';
      append_string_member(out, "at", hit.at);
    }
    if (hit.size) out += ",\"size\":" + std::to_string(*hit.size);
    if (!hit.sha256.empty()) {
      out += ',';
      append_string_member(out, "sha256", hit.sha256);
    }
    out += '}';
  }
  out += ']';
  // With no coverage the body has no "coverage" member at all.
  if (!coverage.empty()) out += ",\"coverage\":" + coverage_list_json(coverage);
  out += '}';
  return out;
}

std::string build_scan_report(const std::string& key, const std::vector<ScanHit>& hits, std::int32_t files_checked,
                              bool deep_scan, const std::vector<std::string>& usernames,
                              const std::vector<SourceCoverage>& coverage) {
  const DeviceIdentity device = collect_device_identity();
  // Passing hits.size() as found_total lets threats_found report the total before the
  // kMaxSubmittedFindings cap.
  std::string payload = build_submission_payload(key, select_findings_for_submission(hits), files_checked, deep_scan,
                                                 device, usernames, coverage, hits.size());
  // Only counts are logged, not the body, which holds the key and the device identity.
  crash_log_write("submit: threats=" + std::to_string(hits.size()) +
                  " payload_bytes=" + std::to_string(payload.size()));
  return payload;
}

PanelResult submit_scan_results(const std::string& api_url, const std::string& key,
                                const std::vector<ScanHit>& hits, std::int32_t files_checked, bool deep_scan,
                                const std::vector<std::string>& usernames,
                                const std::vector<SourceCoverage>& coverage) {
  if (key.empty() || api_url.empty()) {
    // Both inputs share one message, but the failure kind prefers no_key when the key is missing.
    return {false, kMsgNoKeyOrUrl, key.empty() ? PanelFailure::no_key : PanelFailure::no_address};
  }
  const std::string payload = build_scan_report(key, hits, files_checked, deep_scan, usernames, coverage);
  // DeliveryPolicy{1, 0ms} means a single try with no pause and an empty progress callback. The
  // plain resend after a 400 or 415 still happens inside that one try.
  return deliver_report(api_url, payload, DeliveryPolicy{1, std::chrono::milliseconds(0)}, {});
}

}  // namespace kestrel
