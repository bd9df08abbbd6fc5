// Coverage of the scan's sources.
#include "base/coverage.h"

#include <algorithm>

#include "base/json.h"

namespace kestrel {
namespace {

// Which of two statuses a source keeps: the one that says less was read.
int severity(CoverageStatus status) {
  // Skipped and not_available rank alike, as do no_rights and failed; because mark() uses this
  // order, neither status of a tied pair replaces the other.
  switch (status) {
    case CoverageStatus::complete: return 0;
    case CoverageStatus::partial: return 1;
    case CoverageStatus::skipped: return 2;
    case CoverageStatus::not_available: return 2;
    case CoverageStatus::no_rights: return 3;
    case CoverageStatus::failed: return 3;
  }
  // Reached only for a value outside the enumerators, which then ranks with the worst.
  return 3;
}

struct KnownError {
  std::uint32_t code;
  CoverageStatus status;
  const char* reason;
};

// Windows error codes by number: this layer sits above the platform and
// includes no system header.
const KnownError kKnownErrors[] = {
    {5, CoverageStatus::no_rights, kReasonNoRights},      // ERROR_ACCESS_DENIED
    {1314, CoverageStatus::no_rights, kReasonNoRights},   // ERROR_PRIVILEGE_NOT_HELD
    {1179, CoverageStatus::not_available, "журнал изменений на диске выключен"},  // ERROR_JOURNAL_NOT_ACTIVE
    {1178, CoverageStatus::not_available, "журнал изменений на диске удаляется"},  // ERROR_JOURNAL_DELETE_IN_PROGRESS
    {1, CoverageStatus::not_available, "не поддерживается файловой системой диска"},  // ERROR_INVALID_FUNCTION
    {50, CoverageStatus::not_available, "не поддерживается файловой системой диска"},  // ERROR_NOT_SUPPORTED
    {2, CoverageStatus::not_available, "нет на этой системе"},   // ERROR_FILE_NOT_FOUND
    {3, CoverageStatus::not_available, "нет на этой системе"},   // ERROR_PATH_NOT_FOUND
    {15, CoverageStatus::not_available, "диска нет"},           // ERROR_INVALID_DRIVE
    {21, CoverageStatus::not_available, "диск не готов"},       // ERROR_NOT_READY
};

}  // namespace

const char* coverage_status_text(CoverageStatus status) {
  switch (status) {
    case CoverageStatus::complete: return "complete";
    case CoverageStatus::partial: return "partial";
    case CoverageStatus::not_available: return "not_available";
    case CoverageStatus::no_rights: return "no_rights";
    case CoverageStatus::failed: return "failed";
    case CoverageStatus::skipped: return "skipped";
  }
  return "failed";
}

// A linear search keeps the names in first-insertion order, which is the order coverage_json
// writes them in; a repeated name overwrites its value instead of adding a second entry.
void SourceCoverage::set_count(std::string_view name, std::uint64_t value) {
  for (auto& [key, count] : counts) {
    if (key == name) {
      count = value;
      return;
    }
  }
  counts.emplace_back(std::string(name), value);
}

// A missing name counts as 0, so the first add creates the entry with the value `by`.
void SourceCoverage::add(std::string_view name, std::uint64_t by) { set_count(name, count(name) + by); }

std::uint64_t SourceCoverage::count(std::string_view name) const {
  for (const auto& [key, value] : counts) {
    if (key == name) return value;
  }
  return 0;
}

void SourceCoverage::add_path(std::string path) {
  // Paths beyond kCoverageMaxPaths are dropped and not counted.
  if (paths.size() < kCoverageMaxPaths) paths.push_back(std::move(path));
}

void SourceCoverage::span(const std::string& at) {
  if (at.empty()) return;
  // Fixed-width UTC text: text order is time order.
  if (from.empty() || at < from) from = at;
  if (to.empty() || at > to) to = at;
}

void SourceCoverage::mark(CoverageStatus new_status, std::string new_reason) {
  // A complete status yields to any mark, even another complete, which replaces the reason; any
  // other status yields only to a strictly worse one. For example, partial followed by skipped
  // becomes skipped, but no_rights followed by failed stays no_rights with its first reason.
  if (severity(new_status) <= severity(status) && status != CoverageStatus::complete) return;
  status = new_status;
  reason = std::move(new_reason);
}

CoverageVerdict coverage_for_system_error(std::uint32_t code, const std::string& system_text) {
  // The first table entry with a matching code wins and supplies both the status and the fixed
  // reason text.
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code) return {known.status, known.reason};
  }
  // An unknown code 87 with system text "X" gives failed with the reason "ошибка Windows 87: X";
  // empty system text leaves only the number.
  std::string reason = "ошибка Windows " + std::to_string(code);
  if (!system_text.empty()) reason += ": " + system_text;
  return {CoverageStatus::failed, std::move(reason)};
}

std::string coverage_json(const SourceCoverage& c) {
  // A negative ms is written as 0; count names and values follow in their stored order.
  std::string out = "{\"phase\":\"" + json_escape(c.phase) + "\",\"status\":\"" + coverage_status_text(c.status) +
                    "\",\"reason\":\"" + json_escape(c.reason) + "\",\"ms\":" + std::to_string(std::max<std::int64_t>(0, c.ms)) +
                    ",\"counts\":{";
  for (std::size_t i = 0; i < c.counts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + json_escape(c.counts[i].first) + "\":" + std::to_string(c.counts[i].second);
  }
  out += '}';
  // The span is written only when both ends are set.
  if (!c.from.empty() && !c.to.empty()) {
    out += ",\"from\":\"" + json_escape(c.from) + "\",\"to\":\"" + json_escape(c.to) + '"';
  }
  if (!c.paths.empty()) {
    out += ",\"paths\":[";
    // The cap is applied again here, so at most kCoverageMaxPaths entries are written however
    // paths was filled.
    const std::size_t n = std::min(c.paths.size(), kCoverageMaxPaths);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      out += '"' + json_escape(c.paths[i]) + '"';
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string coverage_list_json(const std::vector<SourceCoverage>& coverage) {
  std::string out = "[";
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    if (i > 0) out += ',';
    out += coverage_json(coverage[i]);
  }
  out += ']';
  return out;
}

std::string coverage_log_text(const SourceCoverage& c) {
  // Plain text for the activity log: unlike coverage_json, nothing here is escaped or clamped, and
  // only the number of paths is shown.
  std::string out = "coverage " + c.phase + ": " + coverage_status_text(c.status);
  if (!c.reason.empty()) out += " (" + c.reason + ")";
  out += ", " + std::to_string(c.ms) + " ms";
  for (const auto& [name, value] : c.counts) out += ", " + name + "=" + std::to_string(value);
  // Printed whenever from is set; span() sets both ends on its first non-empty time, so to is set
  // as well.
  if (!c.from.empty()) out += ", " + c.from + " .. " + c.to;
  if (!c.paths.empty()) out += ", paths=" + std::to_string(c.paths.size());
  return out;
}

}  // namespace kestrel
