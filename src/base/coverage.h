// What one source of a scan covered: whether it was read whole, in part or
// not at all and why, what it counted, how long it took and the time span of
// the evidence it read. The panel shows it beside the findings, so that a
// clean report from an unread journal is not taken for a clean journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

enum class CoverageStatus {
  complete,
  partial,        // read, but a bound or an unreadable part left something out
  not_available,  // the source does not exist on this system
  no_rights,      // the system refused to let it be read
  failed,         // reading it went wrong
  skipped,        // not run: turned off, or the player stopped the scan
};

// "complete", "partial", "not_available", "no_rights", "failed", "skipped".
const char* coverage_status_text(CoverageStatus status);

// Reasons shared by several sources (Russian, as the panel shows them).
inline constexpr const char* kReasonNoRights = "нет прав администратора";
inline constexpr const char* kReasonStopped = "проверка остановлена игроком";
inline constexpr const char* kReasonDisabled = "отключено в настройках";
inline constexpr const char* kReasonWindowsOnly = "только в Windows";

// The most paths one source lists.
inline constexpr std::size_t kCoverageMaxPaths = 50;

struct SourceCoverage {
  std::string phase;  // the source's key ("files", "usn_journal", ...)
  CoverageStatus status = CoverageStatus::complete;
  std::string reason;  // empty when complete
  std::int64_t ms = 0;
  std::vector<std::pair<std::string, std::uint64_t>> counts;  // in the order first set
  std::string from;  // the evidence's time span (base/time.h), empty: none
  std::string to;
  std::vector<std::string> paths;  // at most kCoverageMaxPaths

  // Sets (or first adds) a count; add() adds to it.
  void set_count(std::string_view name, std::uint64_t value);
  void add(std::string_view name, std::uint64_t by = 1);
  std::uint64_t count(std::string_view name) const;  // 0 when never set
  // Keeps the first kCoverageMaxPaths paths.
  void add_path(std::string path);
  // Widens [from, to] to hold a time of evidence; an empty time is ignored.
  void span(const std::string& at);
  // Marks the source as not complete, keeping the first reason given for
  // the worst status seen: failed and no_rights over not_available over
  // partial (a source with one unreadable drive and one cut-short drive is
  // reported by the unreadable one).
  void mark(CoverageStatus status, std::string reason);
};

// What a Windows error code means for a source that could not be read:
// access denied or a privilege not held is no_rights ("нет прав
// администратора"); a drive without an active journal, an operation the
// file system does not support (not NTFS) or a missing path is
// not_available with its words; anything else failed, with the code and the
// system's own text (`system_text`, may be empty).
struct CoverageVerdict {
  CoverageStatus status;
  std::string reason;
};
CoverageVerdict coverage_for_system_error(std::uint32_t code, const std::string& system_text);

// One entry as the submission and the --cli coverage file write it:
// {"phase","status","reason","ms","counts":{...}[,"from","to"][,"paths":[...]]}.
std::string coverage_json(const SourceCoverage& coverage);
// The entries as a JSON array, in order.
std::string coverage_list_json(const std::vector<SourceCoverage>& coverage);
// The activity log's line for one entry.
std::string coverage_log_text(const SourceCoverage& coverage);

}  // namespace kestrel
