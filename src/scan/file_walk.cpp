// The parallel file walk: traversal, dispatch to the analyzers with their
// size limits, the workers' shared state and the batching of findings.
#include "scan/file_walk.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "analyze/content_scan.h"
#include "analyze/jar_detectors.h"
#include "analyze/jar_reader.h"
#include "base/text.h"
#include "base/time.h"
#include "detect/file_name_hits.h"
#include "detect/hash_db.h"
#include "detect/matcher.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/unicode.h"
#include "scan/consolidate.h"
#include "scan/locations.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

// A hashable file above 24 MiB (24 × 1048576 bytes) gets no hash check; a file whose size could
// not be read passes `fits` and is hashed anyway.
constexpr std::uint64_t kHashMaxBytes = 25165824;   // 24 MiB
// At 48 MiB a JAR is no longer opened and is judged by its name only, while a ZIP or RAR above it
// gets no content check.
constexpr std::uint64_t kArchiveMaxBytes = 50331648;  // 48 MiB
constexpr std::uint64_t kDllMaxBytes = 25165824;    // 24 MiB
// Compared as 4 × 1048576 = 4194304 bytes; a text file above that is not read at all, and a
// smaller one is still read only up to kTextReadLimit.
constexpr std::uint64_t kTextMaxMb = 4;

// Each entry is matched anywhere in the lower-cased folder name, not as the whole name. Only
// subfolders are tested, never a root itself, so the "$Recycle.Bin" root is still walked.
constexpr const char* kSkipDirs[] = {
    "node_modules", ".git",     "winsxs",       "$recycle.bin", "system volume information",
    "assets",       "textures", "blockstates",  "optifine",     "shaderpacks",
    "resourcepacks", "saves",   "screenshots",  "natives",      ".gradle",
    "webcache",     "runtime",  "jre",          "jdk",          "bin",
    "include",      "man",      "share",        "legal",        "demo",
};

// Matched as substrings of the lower-cased full path. A hit makes the file a priority file: it may
// be hashed and have its archive, DLL or text content read, and it is judged even without a
// candidate ending.
constexpr const char* kPriorityHints[] = {
    "\\mods\\",      "/mods/",      "\\config\\",   "/config/",   "\\downloads\\", "/downloads/",
    "\\desktop\\",   "/desktop/",   "\\documents\\", "/documents/", "cheat",        "hack",
    "\\versions\\",  "/versions/",  "\\logs\\",     "/logs/",     "\\baritone\\",  "\\monodlc\\",
    "\\recent\\",    "\\prefetch\\", "$recycle.bin",
};

// A file with none of these endings and no priority hint is counted but not judged.
constexpr const char* kCandidateEndings[] = {".jar", ".exe", ".dll",  ".zip",      ".rar",       ".7z",
                                             ".litemod", ".fabricmod", ".log", ".txt", ".cfg", ".java",
                                             ".json", ".bat", ".cmd", ".msi"};
// Hashing also needs a hash database and a priority path.
constexpr const char* kHashedEndings[] = {".jar", ".exe", ".dll", ".msi", ".zip", ".rar", ".7z"};
constexpr const char* kTextEndings[] = {".log", ".logs", ".cfg", ".json", ".txt"};
// is_jar_like and is_archive_like, on the lower-cased text already at hand.
constexpr const char* kJarEndings[] = {".jar", ".litemod", ".fabricmod"};
// ".7z" is not listed here, so a .7z file falls through to name matching (after any hash check).
constexpr const char* kArchiveEndings[] = {".zip", ".rar"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool ends_with_any(const std::string& lpath, const char* const (&endings)[N]) {
  return std::any_of(std::begin(endings), std::end(endings), [&](const char* e) { return ends_with_icase(lpath, e); });
}

// "critical" ranks 0, "high" 1, and any other value, including empty, 2; the stable sort keeps
// roots of equal rank in their listed order.
int priority_rank(const std::string& priority) {
  if (priority == "critical") return 0;
  if (priority == "high") return 1;
  return 2;
}

// A function-local static, built once on first use (initialisation is thread-safe) and then shared
// read-only by all workers.
const SignatureMatcher& walk_matcher() {
  static const SignatureMatcher matcher;
  return matcher;
}

// Budget reached or walk cancelled: the current root's walk ends. Asked
// only with something left to visit, so a budget reached here left files
// unexamined.
bool walk_must_stop(FileScanState& state) {
  // Cancellation is checked first, so a cancelled walk never sets budget_reached and its coverage
  // reports the stop instead of the budget.
  if (state.cancelled()) return true;
  if (state.files_checked.load() < state.max_files) return false;
  state.budget_reached.store(true);
  return true;
}

// `n` is the 1-based count of examined files. The compare-exchange lets one thread report per
// step; a failed exchange reloads `last` and re-tests. With max_files 120000, n = 400 reports 5 +
// 400 × 50 / 120000 ≈ 5.17 %, so the walk spans 5–55 %. The max(1, …) guard keeps the division
// from being by zero.
void report_progress(FileScanState& state, std::int32_t k) {
  const std::int32_t n = k + 1;
  const std::int32_t step = k < 2999 ? 400 : 1500;
  std::int32_t last = state.last_progress.load();
  while (n - last >= step) {
    if (state.last_progress.compare_exchange_weak(last, n)) {
      ScanProgress p;
      p.percent = 5.0 + static_cast<double>(n) * 50.0 / static_cast<double>(std::max<std::int32_t>(1, state.max_files));
      p.status = L"Сканирование файлов... (" + std::to_wstring(n) + L")";
      state.progress(p);
      return;
    }
  }
}

// A threat name with no known signature is reported as critical with no ban days; the description
// carries only the first 12 characters of the digest.
void check_hash(const fs::path& file, const std::string& upath, FileScanState& state, ThreadScanBatch& batch) {
  const auto match = state.hash_db->check_file(file);
  if (!match) return;
  const CheatSignature* signature = find_signature(match->threat_name);
  ScanHit hit;
  hit.threat_name = match->threat_name;
  hit.level = signature != nullptr ? signature->level : ThreatLevel::critical;
  hit.path = upath;
  hit.match_type = evidence_text(Evidence::sha256);
  hit.description = match->description + " [" + match->sha256.substr(0, 12) + "\xE2\x80\xA6" + "]";
  hit.sha256 = match->sha256;
  if (signature != nullptr) hit.ban_days = signature->ban_days;
  add_hit(state, batch, std::move(hit));
}

// Every unreadable archive is counted, but only the first kCoverageMaxPaths paths are kept, under
// the shared mutex because all workers append to the same list.
void note_archive(bool opened, const std::string& upath, FileScanState& state) {
  if (opened) {
    state.archives_opened.fetch_add(1);
    return;
  }
  state.archives_unreadable.fetch_add(1);
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.unreadable_paths.size() < kCoverageMaxPaths) state.unreadable_paths.push_back(upath);
}

void add_all(FileScanState& state, ThreadScanBatch& batch, std::vector<ScanHit>& hits) {
  for (ScanHit& hit : hits) add_hit(state, batch, std::move(hit));
}

// A Minecraft or launcher folder: the game's own folders and those the
// cheat launchers create give the ordinary words of a text their context.
bool in_game_folder(std::string_view lower) {
  // The folder name must have a separator on both sides, so ".minecraft2" does not match.
  for (const char* folder : {".minecraft", ".tlauncher"}) {
    for (const char sep : {'/', '\\'}) {
      if (contains(lower, std::string(1, sep) + folder + sep)) return true;
    }
  }
  for (const wchar_t* dir : launcher_dirs) {
    std::string name;
    // Launcher names are lower-cased for A–Z only, enough for the ASCII names in launcher_dirs, to
    // compare with the lower-cased path.
    for (const wchar_t* c = dir; *c != 0; ++c) name += static_cast<char>(*c >= L'A' && *c <= L'Z' ? *c + 32 : *c);
    for (const char sep : {'/', '\\'}) {
      if (contains(lower, std::string(1, sep) + name + sep)) return true;
    }
  }
  return false;
}

// Findings of the content scan and of the signature matcher are pooled and then added one by one,
// so a finding both produce is kept once.
void analyze_text(const fs::path& file, const std::string& upath, std::uint64_t size_hint, FileScanState& state,
                  ThreadScanBatch& batch) {
  // Read at the size already known, within the limit.
  const std::optional<std::string> read = platform::read_file(file, kTextReadLimit, size_hint);
  if (!read) return;
  const std::string& text = *read;
  std::vector<ScanHit> hits;
  scan_text_content(file, text, hits);
  const SignatureMatcher& matcher = walk_matcher();
  // The path's folder picks the TextPlace handed to match_text.
  const TextPlace place = in_game_folder(to_lower(upath)) ? TextPlace::game_folder : TextPlace::elsewhere;
  for (const SignatureMatch& m : matcher.match_text(text, place)) {
    matcher.apply_hit(*m.signature, m.match_type, upath, "", hits);
  }
  add_all(state, batch, hits);
}

bool has_priority_hint(std::string_view lower) {
  return std::any_of(std::begin(kPriorityHints), std::end(kPriorityHints),
                     [&](const char* hint) { return contains(lower, hint); });
}

// Paths judged false positives or whitelisted mods yield no name findings.
void match_name(const std::string& upath, FileScanState& state, ThreadScanBatch& batch) {
  if (is_false_positive_path(upath) || is_whitelisted_mod_path(upath)) return;
  std::vector<ScanHit> hits;
  append_filename_hits(upath, kMatchFileName, hits);
  add_all(state, batch, hits);
}

// `order` holds root indices by priority; `next` is the shared cursor through it.
struct WalkContext {
  FileScanState* state;
  const std::vector<ScanLocation>* locations;
  std::vector<std::size_t> order;
  std::atomic<std::uint64_t> next{0};
};

// The walk keeps std::filesystem's policy rather than platform::walk_folder's:
// a link to a folder is entered like the folder (a mods folder linked in from
// elsewhere is still a mods folder), with the depth limit ending loops, and
// cancellation and the file budget are checked between single entries.
void walk_root(const fs::path& root, FileScanState& state, ThreadScanBatch& batch) {
  // A missing root, or one whose status fails, is skipped silently. The stack makes the walk
  // depth-first, with each folder's files examined before its subfolders. The root has depth 0,
  // and a folder deeper than kWalkMaxDepth (48) is dropped unlisted.
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (ec || !fs::exists(status)) return;
  std::vector<std::pair<fs::path, int>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    if (walk_must_stop(state)) return;
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kWalkMaxDepth) continue;
    std::error_code list_ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, list_ec);
    // The error-code increment ends a folder whose listing fails without throwing, and the walk
    // moves on to the next stacked folder.
    for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
      if (walk_must_stop(state)) return;
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // An entry whose type query fails is neither entered nor examined.
      if (entry.is_directory(type_ec)) {
        if (!should_skip_dir(entry.path(), state.deep_scan)) stack.emplace_back(entry.path(), depth + 1);
      } else if (!type_ec && entry.is_regular_file(type_ec)) {
        process_file(entry.path(), state, batch);
      }
    }
  }
}

// Each root gets a fresh batch that is flushed when that root ends, so a worker's findings reach
// the shared list at least once per root.
void worker(WalkContext& context) {
  platform::lower_current_thread_priority();
  FileScanState& state = *context.state;
  for (;;) {
    if (state.cancelled()) return;
    // fetch_add hands each root index to exactly one worker; a worker exits once the cursor passes
    // the last root.
    const std::uint64_t pos = context.next.fetch_add(1);
    if (pos >= context.order.size()) return;
    ThreadScanBatch batch;
    walk_root((*context.locations)[context.order[pos]].path, state, batch);
    flush_batch(state, batch);
  }
}

}  // namespace

// For example 8 hardware threads and 20 roots give 4, capped to 3; 2 threads give 1; zero roots
// (or a hardware count of 0) still give 1.
int walk_worker_count(unsigned hardware, std::size_t roots) {
  std::size_t count = hardware >= 3 ? hardware / 2 : 1;
  count = std::min(count, roots);
  if (count == 0) count = 1;
  return static_cast<int>(std::min<std::size_t>(count, kWalkMaxWorkers));
}

void scan_files_parallel(const std::vector<ScanLocation>& locations, const ScanOptions& options,
                         std::vector<ScanHit>& out, std::int32_t& files_checked, SourceCoverage* coverage) {
  scan_files_with_workers(locations, options, out, files_checked,
                          walk_worker_count(std::thread::hardware_concurrency(), locations.size()), coverage);
}

void scan_files_with_workers(const std::vector<ScanLocation>& locations, const ScanOptions& options,
                             std::vector<ScanHit>& out, std::int32_t& files_checked, int workers,
                             SourceCoverage* coverage) {
  FileScanState state;
  state.cancel = options.cancel;
  state.max_files = options.max_files;
  state.deep_scan = options.deep_scan;
  state.hash_db = options.hash_db;
  state.progress = options.progress;
  state.hits.reserve(512);

  WalkContext context;
  context.state = &state;
  context.locations = &locations;
  // Roots are ranked before the threads start, so critical roots are claimed first.
  for (std::size_t i = 0; i < locations.size(); ++i) context.order.push_back(i);
  std::stable_sort(context.order.begin(), context.order.end(), [&](std::size_t a, std::size_t b) {
    return priority_rank(locations[a].priority) < priority_rank(locations[b].priority);
  });

  // `state` and `context` live in this frame, and their results are read once run_threads returns.
  platform::run_threads(workers, kWalkWorkerStack, [&](int) { worker(context); });

  // The findings' order follows the order in which workers flushed, which can differ between runs.
  out.insert(out.end(), std::make_move_iterator(state.hits.begin()), std::make_move_iterator(state.hits.end()));
  files_checked = state.files_checked.load();
  if (coverage == nullptr) return;
  // The counter runs past the budget by the files refused at the limit.
  const std::int32_t walked = std::clamp(files_checked, 0, std::max(0, state.max_files));
  coverage->set_count("files_walked", static_cast<std::uint64_t>(walked));
  coverage->set_count("files_judged", state.files_judged.load());
  coverage->set_count("archives_opened", state.archives_opened.load());
  coverage->set_count("archives_unreadable", state.archives_unreadable.load());
  for (std::string& path : state.unreadable_paths) coverage->add_path(std::move(path));
  // A stop takes precedence over a reached budget.
  if (state.cancelled()) {
    coverage->mark(CoverageStatus::partial, kReasonStopped);
  } else if (state.budget_reached.load()) {
    coverage->mark(CoverageStatus::partial, "достигнут предел в " + std::to_string(state.max_files) + " файлов");
  }
}

void process_file(const fs::path& file, FileScanState& state, ThreadScanBatch& batch) {
  try {
    if (state.cancelled()) return;
    // The counter is incremented even for files refused at the limit, which is why it can run past
    // max_files.
    const std::int32_t k = state.files_checked.fetch_add(1);
    if (k >= state.max_files) {
      state.budget_reached.store(true);
      return;
    }
    if (state.progress) report_progress(state, k);

    const std::string upath = platform::path_to_utf8(file);
    const std::string lpath = to_lower(upath);
    const bool priority = has_priority_hint(lpath);
    if (!ends_with_any(lpath, kCandidateEndings) && !priority) return;
    state.files_judged.fetch_add(1);
    // `batch.file` points to the caller's path and is valid only during this call; ForgetFile
    // clears it on every exit, exceptions included. The cached time and size are reset so they are
    // not carried over from the previous file.
    batch.file = &file;
    batch.file_at.reset();
    batch.file_size.reset();
    struct ForgetFile {
      ThreadScanBatch& batch;
      ~ForgetFile() { batch.file = nullptr; }
    } forget{batch};

    std::error_code size_ec;
    // The size is queried once per file; an unreadable size counts as fitting every limit.
    const std::uintmax_t size = fs::file_size(file, size_ec);
    if (!size_ec) batch.file_size = size;
    const auto fits = [&](std::uint64_t limit) { return size_ec || size <= limit; };

    if (state.hash_db != nullptr && ends_with_any(lpath, kHashedEndings) && priority && fits(kHashMaxBytes)) {
      check_hash(file, upath, state, batch);
    }

    std::vector<ScanHit> hits;
    // Dispatch order: JAR-like, then ZIP/RAR, DLL, text, and everything else (e.g. .exe or .7z) by
    // name.
    if (ends_with_any(lpath, kJarEndings)) {
      // An oversized JAR is judged by its name only.
      if (!fits(kArchiveMaxBytes)) return match_name(upath, state, batch);
      note_archive(analyze_jar_file(file, hits), upath, state);
    } else if (ends_with_any(lpath, kArchiveEndings)) {
      if (!priority || !fits(kArchiveMaxBytes)) return;
      note_archive(analyze_zip_file(file, hits), upath, state);
    } else if (ends_with_icase(lpath, ".dll")) {
      // A DLL is judged by its name like any program file, and its content
      // in the priority folders.
      match_name(upath, state, batch);
      // Name findings are added at once; content findings join `hits` and are added at the end.
      if (!priority || !fits(kDllMaxBytes)) return;
      scan_dll_content(file, hits);
    } else if (ends_with_any(lpath, kTextEndings)) {
      // The size read above stands for file_too_large(file, 4): one query per file.
      if (is_log_path(upath) || !priority || (!size_ec && size > kTextMaxMb * 1048576)) return;
      return analyze_text(file, upath, size_ec ? kTextReadLimit : size, state, batch);
    } else {
      return match_name(upath, state, batch);
    }
    // Reached only from the JAR, archive and DLL branches.
    add_all(state, batch, hits);
  } catch (...) {
    // A failing file loses only its own findings.
  }
}

// Duplicates within the batch are dropped before any time lookup. The file's change time is looked
// up at most once per file, on its first finding, and is cached as an empty string when
// unavailable. After kWalkBatchSize (24) findings the batch is flushed.
void add_hit(FileScanState& state, ThreadScanBatch& batch, ScanHit hit) {
  if (!batch.seen.insert(finding_key(hit)).second) return;
  if (hit.at.empty() && batch.file != nullptr) {
    if (!batch.file_at) {
      const std::optional<std::int64_t> modified = platform::file_modified_time(*batch.file);
      batch.file_at = modified ? evidence_time(*modified, EvidenceClock::unix_seconds) : std::string();
    }
    hit.at = *batch.file_at;
  }
  if (!hit.size && batch.file != nullptr) hit.size = batch.file_size;
  batch.hits.push_back(std::move(hit));
  if (batch.hits.size() >= kWalkBatchSize) flush_batch(state, batch);
}

// The merge drops keys the shared set has seen. The batch's own key set is cleared afterwards, so
// later repeats are caught by the shared set instead.
void flush_batch(FileScanState& state, ThreadScanBatch& batch) {
  if (batch.hits.empty()) return;
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.hits.reserve(state.hits.size() + batch.hits.size());
    for (ScanHit& hit : batch.hits) {
      if (state.seen.insert(finding_key(hit)).second) state.hits.push_back(std::move(hit));
    }
  }
  batch.hits.clear();
  batch.seen.clear();
}

// A size that cannot be read counts as not too large; with a limit of 4 the bound is 4194304
// bytes.
bool file_too_large(const fs::path& file, std::uint64_t limit_mb) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return !ec && size > limit_mb * 1048576;
}

bool is_priority_path(const std::string& path) { return has_priority_hint(to_lower(path)); }

bool should_skip_dir(const fs::path& dir, bool deep) {
  // Only the folder's last component is tested.
  const std::string name = to_lower(platform::path_to_utf8(dir.filename()));
  if (std::any_of(std::begin(kSkipDirs), std::end(kSkipDirs), [&](const char* f) { return contains(name, f); })) {
    return true;
  }
  // The exact-name rule applies only outside a deep scan, while kSkipDirs applies to deep scans
  // too.
  return !deep && (name == "program files" || name == "windows");
}

}  // namespace kestrel
