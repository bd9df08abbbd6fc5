// The scan engine.
#include "scan/engine.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/activity_log.h"
#include "base/text.h"
#include "detect/hash_db.h"
#include "platform/system_info.h"
#include "scan/consolidate.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

// This is the coverage reason used for exceptions not derived from std::exception.
constexpr const char* kReasonUnknownFailure = "неизвестная ошибка";

std::int64_t elapsed_ms(Clock::time_point started) {
  // Returns the steady-clock time since started, in whole milliseconds rounded toward zero.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// Builds a coverage entry for a source that did not run: its key and the skipped status with the
// given reason.
SourceCoverage skipped(const char* key, const char* reason) {
  SourceCoverage entry;
  entry.phase = key;
  entry.mark(CoverageStatus::skipped, reason);
  return entry;
}

}  // namespace

// Adds the path of each game location and sets two counts, found for game locations and roots for
// all. For example, 5 locations of which 2 are game ones give found 2 and roots 5.
void describe_locations(const std::vector<ScanLocation>& locations, SourceCoverage& coverage) {
  std::uint64_t game = 0;
  for (const ScanLocation& location : locations) {
    if (!is_game_location(location)) continue;
    ++game;
    coverage.add_path(path_to_utf8(location.path));
  }
  coverage.set_count("found", game);
  coverage.set_count("roots", locations.size());
}

void append_unique(std::vector<ScanHit>& results, std::unordered_set<std::string>& seen,
                   ScanHit hit, const HitCallback& on_hit) {
  // finding_key decides what is a duplicate. A repeat is dropped without calling on_hit, and
  // on_hit sees the stored copy.
  if (!seen.insert(finding_key(hit)).second) return;
  results.push_back(std::move(hit));
  if (on_hit) on_hit(results.back());
}

ScanEngine::ScanEngine(const ScanOptions& opts) : ScanEngine(opts, default_scan_plan()) {}

// Deep scans always get the deep budget. Otherwise max_files is only lowered to the normal budget,
// never raised.
ScanEngine::ScanEngine(const ScanOptions& opts, ScanPlan plan) : options(opts), plan_(std::move(plan)) {
  cancel_flag.store(false);
  files_checked = 0;
  if (options.deep_scan) {
    options.max_files = kDeepScanFileBudget;
  } else if (options.max_files > kNormalScanFileBudget) {
    options.max_files = kNormalScanFileBudget;
  }
}

// Sets the flag that scan checks between phases and sources, and that walks and trace scanners
// receive through their options.
void ScanEngine::cancel() { cancel_flag.exchange(true); }

std::vector<ScanHit> ScanEngine::scan(ProgressCallback progress, HitCallback on_hit) {
  // The flag is cleared at the start, so a cancel made before scan begins has no effect.
  cancel_flag.store(false);
  coverage_.clear();
  crash_log_phase("scan_begin");
  std::vector<ScanHit> results;
  std::unordered_set<std::string> seen;

  // Each entry is written to the crash log before it is kept, so a later crash still leaves the
  // coverage gathered so far.
  const auto record = [this](SourceCoverage entry) {
    crash_log_write(coverage_log_text(entry));
    coverage_.push_back(std::move(entry));
  };

  {
    const auto started = Clock::now();
    SourceCoverage entry;
    entry.phase = "locations";
    std::vector<ScanLocation> found;
    try {
      // Without a locations step the list stays empty and is still described, giving zero counts.
      if (plan_.locations) found = plan_.locations(options.deep_scan);
      describe_locations(found, entry);
    } catch (const std::exception& e) {
      entry.mark(CoverageStatus::failed, e.what());
    } catch (...) {
      entry.mark(CoverageStatus::failed, kReasonUnknownFailure);
    }
    // locations_ keeps whatever was found even when describing failed, and every walk below
    // receives it.
    locations_ = std::move(found);
    entry.ms = elapsed_ms(started);
    record(std::move(entry));
  }

  crash_log_phase("hash_db");
  // The local hash list only: a scan fetches nothing and writes nothing.
  const HashDatabase hash_db("");

  const auto report = [&](double percent, const wchar_t* status) {
    // Progress stops once the flag is set, so no status is reported after a stop.
    if (cancel_flag.load() || !progress) return;
    progress(ScanProgress{percent, status});
  };

  ScanOptions walk_options = options;
  // walk_options stores the address of hash_db, which lives until scan returns and so outlives
  // every walk.
  walk_options.hash_db = &hash_db;
  walk_options.cancel = &cancel_flag;
  // The walk's own progress goes through the same cancel check before reaching the caller.
  walk_options.progress = [this, progress](const ScanProgress& p) {
    if (cancel_flag.load() || !progress) return;
    progress(p);
  };

  // The trace scanners see the cancel flag too: the Java phase can read for
  // a minute and stops between reads.
  ScanOptions trace_options = options;
  // Trace scanners get the cancel flag but neither the hash list nor the progress relay.
  trace_options.cancel = &cancel_flag;

  const bool windows = platform::has_windows_state();
  // For a phase that does not run, records one skipped entry for its walk under "files" and one
  // for each of its scanners.
  const auto skip_all = [&](const ScanPhase& phase, const char* reason) {
    if (phase.walk) record(skipped("files", reason));
    for (const TraceSource& source : phase.scanners) record(skipped(source.key, reason));
  };

  for (const ScanPhase& phase : plan_.phases) {
    // The flag is read once per phase to decide whether the phase runs. Phases marked always run
    // even after a stop.
    const bool cancelled = cancel_flag.load();
    switch (phase.when) {
      case PhaseCondition::always: break;
      case PhaseCondition::not_cancelled:
        if (cancelled) {
          skip_all(phase, kReasonStopped);
          continue;
        }
        break;
      case PhaseCondition::processes_enabled:
        if (cancelled || !options.scan_processes) {
          skip_all(phase, cancelled ? kReasonStopped : kReasonDisabled);
          continue;
        }
        break;
    }
    report(phase.percent, phase.status);
    if (phase.key != nullptr) crash_log_phase(phase.key);
    if (phase.walk) {
      const auto started = Clock::now();
      SourceCoverage entry;
      try {
        phase.walk(locations_, walk_options, results, files_checked, entry);
      } catch (const std::exception& e) {
        // A failing walk keeps what it had appended.
        entry.mark(CoverageStatus::failed, e.what());
      } catch (...) {
        entry.mark(CoverageStatus::failed, kReasonUnknownFailure);
      }
      // The key is set after the walk, so it is "files" whatever the walk wrote to the entry.
      entry.phase = "files";
      entry.ms = elapsed_ms(started);
      record(std::move(entry));
      // Walk findings are appended directly, without on_hit. Their keys go into seen so that no
      // later source repeats them.
      for (const ScanHit& hit : results) seen.insert(finding_key(hit));
    }
    for (const TraceSource& source : phase.scanners) {
      // A stop during the phase leaves the rest of its sources unread.
      if (cancel_flag.load() && phase.when != PhaseCondition::always) {
        record(skipped(source.key, kReasonStopped));
        continue;
      }
      const auto started = Clock::now();
      SourceCoverage entry;
      // When there is no Windows state, a Windows-only source is recorded as not available, with
      // its time, and is never called.
      if (source.windows_only && !windows) {
        entry.mark(CoverageStatus::not_available, kReasonWindowsOnly);
      } else {
        try {
          // Each finding passes through append_unique, so duplicates across sources are dropped
          // and on_hit sees only new ones.
          for (ScanHit& hit : source.scan(trace_options, entry)) {
            append_unique(results, seen, std::move(hit), on_hit);
          }
        } catch (const std::exception& e) {
          // A failing source loses only its own findings.
          entry.mark(CoverageStatus::failed, e.what());
        } catch (...) {
          entry.mark(CoverageStatus::failed, kReasonUnknownFailure);
        }
      }
      entry.phase = source.key;
      entry.ms = elapsed_ms(started);
      record(std::move(entry));
    }
  }

  // All kept findings go through consolidation, which filters them, keeps one per path and orders
  // them by score and then path.
  return filter_and_consolidate_results(std::move(results));
}

}  // namespace kestrel
