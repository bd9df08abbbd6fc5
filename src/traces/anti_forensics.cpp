// Anti-forensics traces and batch files.
#include "traces/anti_forensics.h"

#include "base/data_paths.h"
#include "base/text.h"
#include "base/time.h"
#include "detect/file_name_hits.h"
#include "platform/paths.h"
#include "traces/trace_names.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Each fragment is searched as a substring of the lower-cased file name, in table order; the first
// fragment that matches names the finding, so a file yields at most one finding.
constexpr const char* suspicious_pf[13] = {
    "ccleaner",   "privazer",         "bleachbit", "shellbag",         "journaltrace",
    "lastactivityview", "usbdeview",  "bamparser", "registryexplorer", "jumplist",
    "simpleunlocker",   "recuva",     "everything",
};

// Below the profile folder, searched in this order.
const std::vector<std::vector<const wchar_t*>> rel_dirs = {
    {L"Downloads"},
    {L"Desktop"},
    {L"Documents"},
    {L"AppData", L"Roaming", L".minecraft"},
    {L"AppData", L"Roaming", L".tlauncher"},
};

// The limit counts every finding the judge holds, including those added by append_filename_hits,
// and is checked only after a file's findings are added; one file can therefore carry the total
// past 41.
constexpr std::size_t kMaxBatHits = 41;


}  // namespace

std::vector<ScanHit> judge_prefetch(const std::vector<platform::FolderEntry>& entries, const std::string& folder_path) {
  std::vector<ScanHit> hits;
  // Only entries with the ".pf" extension are counted, so subfolders and other files do not affect
  // the too-few check.
  int count = 0;
  for (const platform::FolderEntry& entry : entries) {
    if (trace_extension(entry.name) != ".pf") continue;
    ++count;
    const std::string lower = to_lower(entry.name);
    for (const char* fragment : suspicious_pf) {
      if (lower.find(fragment) == std::string::npos) continue;
      hits.push_back(ScanHit{"Anti-Forensics Cleaner", ThreatLevel::medium, path_to_utf8(entry.path), evidence_text(Evidence::prefetch),
                             std::string("Подозрительный prefetch: ") + fragment, std::nullopt});
      // Without a known last-change time the finding keeps no time.
      if (entry.modified) hits.back().at = evidence_time(*entry.modified, EvidenceClock::unix_seconds);
      break;
    }
  }
  // For example, 5 ".pf" files yield "(5)"; 12 or more yield nothing; 0 also yields nothing,
  // because an unreadable folder gives an empty listing too.
  if (count >= 1 && count <= 11) {
    hits.push_back(ScanHit{"Anti-Forensics Cleaner", ThreatLevel::medium, folder_path, evidence_text(Evidence::anti_forensics),
                           "Подозрительно мало prefetch (" + std::to_string(count) + ")", std::nullopt});
  }
  return hits;
}

bool BatFileJudge::operator()(const platform::FolderEntry& entry) {
  // Returning true tells the walk to go on; every entry that is not judged simply passes.
  if (entry.type != platform::EntryType::regular || to_lower(trace_extension(entry.name)) != ".bat") return true;
  // The window is inclusive: a size of 14000 bytes is judged, 16000 is skipped, and so is an entry
  // whose size is unknown.
  if (!entry.size || *entry.size < kMinSize || *entry.size > kMaxSize) return true;
  std::string path = path_to_utf8(entry.path);
  // insert reports false for a path already in the set, so a file reached twice across the walks
  // is judged once.
  if (!judged_.insert(path).second) return true;
  append_filename_hits(path, evidence_label(Evidence::suspicious_bat), hits);
  hits.push_back(ScanHit{"Suspicious BAT", ThreatLevel::high, std::move(path), evidence_text(Evidence::bat_size),
                         "Подозрительный .bat ~14 КБ (типичный размер чит-лоадера)", std::nullopt});
  // False makes the walk end as stopped, which scan_suspicious_bat_files treats as the limit being
  // reached.
  return hits.size() < kMaxBatHits;
}

namespace {

// The prefetch folder's findings of one kind of evidence, the folder's
// coverage in `coverage`.
std::vector<ScanHit> prefetch_findings(Evidence kind, SourceCoverage* coverage) {
  // The local fallback lets the body mark coverage unconditionally when the caller passes null.
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const auto drive = platform::system_drive_root();
  if (!drive) {
    cov.mark(CoverageStatus::not_available, kReasonWindowsOnly);
    return {};
  }
  const fs::path prefetch = *drive / L"Windows" / L"Prefetch";
  std::vector<platform::FolderEntry> entries;
  // A listing that fails part-way keeps what it read; one that cannot start
  // (no administrator rights) reads nothing, which is never "too few".
  const platform::WalkEnd end = platform::walk_folder(prefetch, 0, [&](const platform::FolderEntry& entry) {
    entries.push_back(entry);
    // Depth 0 lists the folder without entering subfolders, and returning true keeps every entry.
    return true;
  });
  // Missing and denied folders give no findings for either source; a listing that failed part-way
  // is marked partial but its entries are still judged.
  switch (end) {
    case platform::WalkEnd::missing: cov.mark(CoverageStatus::not_available, kReasonNoPrefetch); return {};
    case platform::WalkEnd::denied: cov.mark(CoverageStatus::no_rights, kReasonNoRights); return {};
    case platform::WalkEnd::failed: cov.mark(CoverageStatus::partial, "папка Prefetch прочитана не вся"); break;
    case platform::WalkEnd::finished:
    case platform::WalkEnd::stopped: break;
  }
  std::uint64_t files = 0;
  for (const platform::FolderEntry& entry : entries) files += trace_extension(entry.name) == ".pf" ? 1 : 0;
  cov.set_count("files", files);
  // Each of the two sources calls this separately, so the folder is listed and judged once per
  // source.
  std::vector<ScanHit> hits = judge_prefetch(entries, path_to_utf8(prefetch));
  // Per-file findings carry prefetch evidence and the too-few finding anti_forensics evidence, so
  // this filter splits one judgement between the two sources.
  std::erase_if(hits, [kind](const ScanHit& hit) { return hit.evidence() != kind; });
  return hits;
}

}  // namespace

std::vector<ScanHit> scan_anti_forensics(SourceCoverage* coverage) {
  return prefetch_findings(Evidence::anti_forensics, coverage);
}

std::vector<ScanHit> scan_prefetch(SourceCoverage* coverage) {
  return prefetch_findings(Evidence::prefetch, coverage);
}

std::vector<ScanHit> scan_suspicious_bat_files(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const fs::path home = get_user_home_path();
  // One judge serves all five folders, so the duplicate check and the 41-finding limit span the
  // whole search.
  BatFileJudge judge;
  // Counts every entry the walks hand over, not only batch files.
  std::uint64_t files = 0;
  // Set to zero first so the count is present even when no folder exists.
  cov.set_count("folders", 0);
  for (const auto& parts : rel_dirs) {
    fs::path dir = home;
    for (const wchar_t* part : parts) dir /= part;
    // kEnterAllDepths makes each walk recursive.
    const platform::WalkEnd end = platform::walk_folder(dir, platform::kEnterAllDepths,
                                                        [&](const platform::FolderEntry& entry) {
                                                          ++files;
                                                          return judge(entry);
                                                        });
    // A folder that exists but could not be read still counts.
    if (end != platform::WalkEnd::missing) cov.add("folders");
    if (end == platform::WalkEnd::denied || end == platform::WalkEnd::failed) {
      cov.mark(CoverageStatus::partial, "папка " + path_to_utf8(dir) + " прочитана не вся");
    }
    if (end == platform::WalkEnd::stopped) {
      cov.mark(CoverageStatus::partial, "достигнут предел в " + std::to_string(kMaxBatHits) + " находок");
      // The judge returned false; the remaining folders are skipped.
      break;
    }
  }
  cov.set_count("files", files);
  return std::move(judge.hits);
}

}  // namespace kestrel
