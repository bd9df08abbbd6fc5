// The scan engine: one whole scan as a fixed sequence of phases (the file
// walk, then the system trace scanners), then filtering of the findings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "scan/locations.h"

namespace kestrel {

// The file walk: walks the roots, appends its findings (unique among
// themselves), stores its file count and fills in what it covered.
using FileWalkFn = std::function<void(const std::vector<ScanLocation>& locations,
                                      const ScanOptions& options, std::vector<ScanHit>& out,
                                      std::int32_t& files_checked, SourceCoverage& coverage)>;
// A trace scanner: examines one source of system state, returns findings
// and fills in what it covered (the engine sets the key and the time).
using TraceScannerFn = std::function<std::vector<ScanHit>(const ScanOptions& options, SourceCoverage& coverage)>;

struct TraceSource {
  const char* key;  // the source's key in the coverage list
  TraceScannerFn scan;
  bool windows_only = false;  // elsewhere: not_available, not run
};

enum class PhaseCondition {
  always,              // runs even after a cancel (its report is dropped then)
  not_cancelled,       // skipped once the scan is cancelled
  processes_enabled,   // needs scan_processes, and not cancelled
};

// One row of the phase table. A row first reports its progress, then
// records its phase key (if any) in the activity log, then runs its work.
struct ScanPhase {
  double percent = 0;
  const wchar_t* status = L"";
  const char* key = nullptr;  // null: a progress report only
  PhaseCondition when = PhaseCondition::not_cancelled;
  FileWalkFn walk;                     // the file-walk row (coverage key "files")
  std::vector<TraceSource> scanners;  // called in order, back to back
};

struct ScanPlan {
  std::function<std::vector<ScanLocation>(bool deep)> locations;
  std::vector<ScanPhase> phases;
};

// The program's phase table.
const ScanPlan& default_scan_plan();

// The file budget of a scan: a deep scan examines up to kDeepScanFileBudget
// files whatever it asked for; a normal scan what it asked for, at most
// kNormalScanFileBudget.
inline constexpr std::int32_t kNormalScanFileBudget = 120000;
inline constexpr std::int32_t kDeepScanFileBudget = 250000;

class ScanEngine {
 public:
  explicit ScanEngine(const ScanOptions& options);
  // A scan with another phase table (tests).
  ScanEngine(const ScanOptions& options, ScanPlan plan);

  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // Callable from any thread, any time; honoured at phase starts and by the
  // file walk between files and directory entries.
  void cancel();

  // Runs the whole scan on the calling thread and returns the final,
  // filtered findings (also after a cancel). `progress` may be called from
  // the walk's worker threads; `on_hit` only on this thread, for each new
  // finding of a trace scanner.
  std::vector<ScanHit> scan(ProgressCallback progress, HitCallback on_hit);

  // What the last scan covered, one entry per source in scan order: the
  // roots found ("locations"), the walk ("files"), then each trace source,
  // those not run marked skipped. Each entry also goes to the activity log.
  const std::vector<SourceCoverage>& coverage() const { return coverage_; }

  ScanOptions options;
  std::atomic<bool> cancel_flag{false};
  std::int32_t files_checked = 0;

 private:
  ScanPlan plan_;
  std::vector<ScanLocation> locations_;
  std::vector<SourceCoverage> coverage_;
};

// The "locations" entry: `found` Minecraft and launcher folders (listed in
// `paths`) among `roots` roots of the walk.
void describe_locations(const std::vector<ScanLocation>& locations, SourceCoverage& coverage);

// Adds `hit` unless its finding key was seen; reports a new one to on_hit.
void append_unique(std::vector<ScanHit>& results, std::unordered_set<std::string>& seen,
                   ScanHit hit, const HitCallback& on_hit);

}  // namespace kestrel
