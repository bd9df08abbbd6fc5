// The scan engine.
#include "scan/engine.h"

#include <exception>
#include <utility>

#include "base/activity_log.h"
#include "detect/hash_db.h"
#include "scan/consolidate.h"

namespace kestrel {

void append_unique(std::vector<ScanHit>& results, std::unordered_set<std::string>& seen,
                   ScanHit hit, const HitCallback& on_hit) {
  if (!seen.insert(finding_key(hit)).second) return;
  results.push_back(std::move(hit));
  if (on_hit) on_hit(results.back());
}

ScanEngine::ScanEngine(const ScanOptions& opts) : ScanEngine(opts, default_scan_plan()) {}

ScanEngine::ScanEngine(const ScanOptions& opts, ScanPlan plan) : options(opts), plan_(std::move(plan)) {
  cancel_flag.store(false);
  files_checked = 0;
  if (options.deep_scan) {
    options.max_files = kDeepScanFileBudget;
  } else if (options.max_files > kNormalScanFileBudget) {
    options.max_files = kNormalScanFileBudget;
  }
}

void ScanEngine::cancel() { cancel_flag.exchange(true); }

std::vector<ScanHit> ScanEngine::scan(ProgressCallback progress, HitCallback on_hit) {
  cancel_flag.store(false);
  crash_log_phase("scan_begin");
  std::vector<ScanHit> results;
  std::unordered_set<std::string> seen;

  const std::vector<ScanLocation> locations =
      plan_.locations ? plan_.locations(options.deep_scan) : std::vector<ScanLocation>{};

  crash_log_phase("hash_db");
  // The local hash list only: a scan fetches nothing and writes nothing.
  const HashDatabase hash_db("");

  const auto report = [&](double percent, const wchar_t* status) {
    if (cancel_flag.load() || !progress) return;
    progress(ScanProgress{percent, status});
  };

  ScanOptions walk_options = options;
  walk_options.hash_db = &hash_db;
  walk_options.cancel = &cancel_flag;
  walk_options.progress = [this, progress](const ScanProgress& p) {
    if (cancel_flag.load() || !progress) return;
    progress(p);
  };

  // The trace scanners see the cancel flag too: the Java phase can read for
  // a minute and stops between reads.
  ScanOptions trace_options = options;
  trace_options.cancel = &cancel_flag;

  for (const ScanPhase& phase : plan_.phases) {
    const bool cancelled = cancel_flag.load();
    switch (phase.when) {
      case PhaseCondition::always: break;
      case PhaseCondition::not_cancelled:
        if (cancelled) continue;
        break;
      case PhaseCondition::processes_enabled:
        if (cancelled || !options.scan_processes) continue;
        break;
    }
    report(phase.percent, phase.status);
    if (phase.key != nullptr) crash_log_phase(phase.key);
    try {
      if (phase.walk) phase.walk(locations, walk_options, results, files_checked);
    } catch (...) {
      // A failing walk keeps what it had appended.
    }
    if (phase.walk) {
      for (const ScanHit& hit : results) seen.insert(finding_key(hit));
    }
    try {
      for (const TraceScannerFn& scanner : phase.scanners) {
        for (ScanHit& hit : scanner(trace_options)) append_unique(results, seen, std::move(hit), on_hit);
      }
    } catch (...) {
      // A failing scanner loses only the rest of its phase.
    }
  }

  return filter_and_consolidate_results(std::move(results));
}

}  // namespace kestrel
