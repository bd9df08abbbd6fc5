// The file walk: the first and largest phase of a scan. Up to three workers
// walk the roots, count files against the budget, and hand each candidate
// file to the hash list, the JAR, archive, DLL and text analyzers, or the
// name matchers; findings are gathered per worker and merged in batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "scan/locations.h"

namespace kestrel {

// The state all workers of one walk share.
struct FileScanState {
  std::mutex mutex;  // guards hits and seen
  std::vector<ScanHit> hits;
  std::unordered_set<std::string> seen;  // finding keys of hits
  std::atomic<std::int32_t> files_checked{0};
  std::atomic<std::int32_t> last_progress{0};
  const std::atomic<bool>* cancel = nullptr;
  std::int32_t max_files = 0;
  bool deep_scan = false;
  const HashDatabase* hash_db = nullptr;
  ProgressCallback progress;
  // What the walk covered: files handed to a judge, archives opened and
  // those that could not be read (their paths under `mutex`, the first
  // kCoverageMaxPaths).
  std::atomic<std::uint64_t> files_judged{0};
  std::atomic<std::uint64_t> archives_opened{0};
  std::atomic<std::uint64_t> archives_unreadable{0};
  std::vector<std::string> unreadable_paths;
  std::atomic<bool> budget_reached{false};  // files were left unexamined

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
};

// One worker's findings for the root it walks; private to that worker.
struct ThreadScanBatch {
  std::vector<ScanHit> hits;
  std::unordered_set<std::string> seen;
  // The file being examined: its findings carry its last change as their
  // time, looked up once, when it has a finding.
  const std::filesystem::path* file = nullptr;
  std::optional<std::string> file_at;
  std::optional<std::uint64_t> file_size;  // its size, when it could be read
};

inline constexpr std::size_t kWalkBatchSize = 24;
inline constexpr int kWalkMaxDepth = 48;
inline constexpr int kWalkMaxWorkers = 3;
inline constexpr std::size_t kWalkWorkerStack = 4194304;
inline constexpr std::size_t kTextReadLimit = 524288;

// Walks every root; appends the walk's findings (unique among themselves)
// to `out` and stores the final file count in `files_checked`. `coverage`
// (when given) gets files_walked, files_judged, archives_opened and
// archives_unreadable with their paths; it is partial when the file budget
// or a stop ended the walk.
void scan_files_parallel(const std::vector<ScanLocation>& locations, const ScanOptions& options,
                         std::vector<ScanHit>& out, std::int32_t& files_checked, SourceCoverage* coverage = nullptr);

// The same walk with exactly `workers` workers (scan_files_parallel picks
// the number from the machine).
void scan_files_with_workers(const std::vector<ScanLocation>& locations, const ScanOptions& options,
                             std::vector<ScanHit>& out, std::int32_t& files_checked, int workers,
                             SourceCoverage* coverage = nullptr);

// The number of workers for `roots` roots on a machine with `hardware`
// hardware threads: half of them from 3 on, else 1; no more than the roots,
// at least 1, at most 3.
int walk_worker_count(unsigned hardware, std::size_t roots);

// Examines one regular file: counts it, reports progress, and dispatches it.
void process_file(const std::filesystem::path& file, FileScanState& state, ThreadScanBatch& batch);

void add_hit(FileScanState& state, ThreadScanBatch& batch, ScanHit hit);
void flush_batch(FileScanState& state, ThreadScanBatch& batch);

// True when the size can be read and exceeds limit_mb MiB.
bool file_too_large(const std::filesystem::path& file, std::uint64_t limit_mb);

// The lower-cased path contains one of the priority hints (mods, config,
// downloads, desktop, documents, cheat, hack, versions, logs, ...).
bool is_priority_path(const std::string& path);

// A folder the walk does not enter: its name contains one of the skipped
// fragments (node_modules, assets, saves, runtime, bin, man, ...), or,
// outside a deep scan, is exactly "program files" or "windows" (any case).
bool should_skip_dir(const std::filesystem::path& dir, bool deep);

}  // namespace kestrel
