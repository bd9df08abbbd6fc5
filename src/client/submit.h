// Scan submission: the whole result of a scan in one JSON POST to the panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "client/panel_client.h"

namespace kestrel {

inline constexpr size_t kMaxSubmittedFindings = 800;

inline constexpr const char* kMsgNoKeyOrUrl = "Нет ключа или API URL";
inline constexpr const char* kMsgSubmitUnreachable = "Не удалось отправить результат на панель";
inline constexpr const char* kMsgSubmitFailed = "Ошибка отправки результата";

// The request body of a report: the findings under the cap with the
// device's name, address and hardware id and the account names; its size
// goes to the activity log.
std::string build_scan_report(const std::string& key, const std::vector<ScanHit>& hits, std::int32_t files_checked,
                              bool deep_scan, const std::vector<std::string>& usernames,
                              const std::vector<SourceCoverage>& coverage = {});

// Sends the findings under a consumed key to <api_url>/api/scans/submit, one
// try (deliver_report, client/delivery.h, tries again and keeps the report).
// Blocks for the upload; writes its progress to the activity log.
PanelResult submit_scan_results(const std::string& api_url, const std::string& key,
                                const std::vector<ScanHit>& hits, std::int32_t files_checked, bool deep_scan,
                                const std::vector<std::string>& usernames,
                                const std::vector<SourceCoverage>& coverage = {});

// The pieces, exposed for tests.

struct DeviceIdentity {
  std::string hostname;  // "PC" when the computer name cannot be read
  std::string device_ip;
  std::string hwid;
};

// Computer name, IPv4 address, hardware id, looked up in this order.
DeviceIdentity collect_device_identity();

// Findings that must survive the cap: deletion, anti-forensics, shell and
// browser traces, the recycle bin, the change journal.
bool is_priority_finding(const ScanHit& hit);

// Priority findings first, each group in the given order, cut after
// kMaxSubmittedFindings.
std::vector<const ScanHit*> select_findings_for_submission(const std::vector<ScanHit>& hits);

// The request body, byte for byte. "threats_found" after "threats_count"
// says how many findings the scan had before the cut (found_total; the
// findings sent when not given), so the moderator knows whether the list is
// whole. A finding with a time carries it as "at", one about a file its
// "size" and, where the scan hashed it, "sha256"; the scan's coverage
// (base/coverage.h) follows the findings as "coverage", left out when the
// scan gave none.
std::string build_submission_payload(const std::string& key, const std::vector<const ScanHit*>& findings,
                                     std::int32_t files_checked, bool deep_scan, const DeviceIdentity& device,
                                     const std::vector<std::string>& usernames,
                                     const std::vector<SourceCoverage>& coverage = {},
                                     std::optional<std::size_t> found_total = std::nullopt);

}  // namespace kestrel
