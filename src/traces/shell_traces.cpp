// Shell activity traces.
#include "traces/shell_traces.h"

#include <utility>

#include "base/data_paths.h"
#include "base/text.h"
#include "base/time.h"
#include "detect/file_name_hits.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "traces/trace_names.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using platform::EntryType;
using platform::FolderEntry;
using platform::WalkEnd;

// Below the profile folder.
const std::vector<std::vector<const wchar_t*>> rel_paths = {
    {L"shellbag_analyzer_cleaner.ini"},
    {L"Shellbag Backups"},
    {L"Desktop", L"shellbag_analyzer_cleaner.ini"},
    {L"Downloads", L"shellbag_analyzer_cleaner.ini"},
};

// The cleaner search does not enter folders five levels below a root.
constexpr int kShellbagEnterBelow = 5;

// Compared for exact equality with the lower-cased text from the last dot of the name, so
// "Setup.EXE" matches ".exe", while a name with no dot, or whose only dot starts it, yields an
// empty extension and never matches.
constexpr const char* kRecentExtensions[] = {".lnk", ".jar", ".exe", ".dll", ".zip", ".rar"};
// Searched as substrings anywhere in the lower-cased name, not only at its end: a recent item
// "client.jar.lnk" matches ".jar", and any name containing "inject" matches whatever follows it.
constexpr const char* kJumpListFragments[] = {".jar", ".exe", ".dll", ".zip", ".rar", "cheat", "inject", "wurst",
                                              "impact"};
// Tested with ends_with against the whole lower-cased UTF-8 path, so the case of the extension
// does not matter.
constexpr const char* kRecycleBinExtensions[] = {".jar", ".exe", ".dll", ".zip", ".rar",
                                                 ".7z",  ".bat", ".cmd", ".lnk", ".json"};


// Appends the parts in order to a copy of the base; an empty list returns the base unchanged.
fs::path below(fs::path base, const std::vector<const wchar_t*>& parts) {
  for (const wchar_t* part : parts) base /= part;
  return base;
}

fs::path recent_folder() {
  return below(get_user_home_path(), {L"AppData", L"Roaming", L"Microsoft", L"Windows", L"Recent"});
}

// Regular files directly in `folder`; none when it is missing or cannot be
// listed whole.
std::optional<int> count_files(const fs::path& folder) {
  // A count of 0 comes back only when the folder was listed to the end; any other walk end
  // discards the partial count.
  int count = 0;
  const WalkEnd end = platform::walk_folder(folder, 0, [&](const FolderEntry& entry) {
    if (entry.type == EntryType::regular) ++count;
    return true;
  });
  if (end != WalkEnd::finished) return std::nullopt;
  return count;
}

// A profile folder that could not be read whole makes the source partial;
// a missing one holds nothing to read.
void note_folder_end(WalkEnd end, const fs::path& folder, SourceCoverage& coverage) {
  // Only denied and failed reads become a gap; missing, finished and stopped ends leave the
  // coverage as it is.
  if (end == WalkEnd::denied || end == WalkEnd::failed) {
    coverage.mark(CoverageStatus::partial, "папка " + path_to_utf8(folder) + " прочитана не вся");
  }
}

}  // namespace

bool is_shellbag_trace_name(std::string_view name) {
  // Lower-cased first, so "ShellBag_Backups" holds both words and matches, while "shellbag.ini"
  // lacks "backup" and does not.
  const std::string lower = to_lower(std::string(name));
  return lower == "shellbag_analyzer_cleaner.ini" ||
         (lower.find("shellbag") != std::string::npos && lower.find("backup") != std::string::npos);
}

ScanHit shellbag_place_hit(std::string path) {
  // Same finding as the walk hit except for its description, which marks it as coming from a fixed
  // place.
  return ScanHit{"Shellbag Cleaner", ThreatLevel::high, std::move(path), evidence_text(Evidence::shellbag), "Следы чистки shellbag",
                 std::nullopt};
}

ScanHit shellbag_walk_hit(std::string path) {
  return ScanHit{"Shellbag Cleaner", ThreatLevel::high, std::move(path), evidence_text(Evidence::shellbag), "Файл/папка shellbag cleaner",
                 std::nullopt};
}

std::vector<ScanHit> judge_jumplist(std::optional<int> automatic_files, std::optional<int> custom_files,
                                    const std::string& recent_path, const std::vector<FolderEntry>& recent_entries) {
  std::vector<ScanHit> hits;
  // An optional compared with 0 is false when empty, so a missing or unlisted subfolder never
  // counts as empty; both folders must be listed whole and hold no regular files.
  if (automatic_files == 0 && custom_files == 0) {
    hits.push_back(ScanHit{"Anti-Forensics Cleaner", ThreatLevel::medium, recent_path, evidence_text(Evidence::jumplist),
                           "JumpList пуст (возможная чистка AutomaticDestinations)", std::nullopt});
  }
  for (const FolderEntry& entry : recent_entries) {
    // Directories and other entries are passed over; only regular files are judged by name.
    if (entry.type != EntryType::regular) continue;
    const std::string lower = to_lower(entry.name);
    for (const char* fragment : kJumpListFragments) {
      if (lower.find(fragment) == std::string::npos) continue;
      append_filename_hits(path_to_utf8(entry.path), evidence_label(Evidence::jumplist_recent), hits);
      // One report per file, even when its name holds several fragments.
      break;
    }
  }
  return hits;
}

bool RecentFileJudge::operator()(const FolderEntry& entry) {
  // Returning true lets the walk go on; entries that are not wanted do not count toward the cap.
  if (entry.type != EntryType::regular) return true;
  const std::string extension = to_lower(trace_extension(entry.name));
  bool wanted = false;
  for (const char* e : kRecentExtensions) wanted = wanted || extension == e;
  if (!wanted) return true;
  append_filename_hits(path_to_utf8(entry.path), evidence_label(Evidence::recent_files), hits);
  // Pre-increment makes the 300th wanted file the last: 1 < 300 continues, 300 < 300 returns false
  // and stops the walk.
  return ++judged_ < kMaxFiles;
}

RecycleBinJudge::RecycleBinJudge()
    : RecycleBinJudge([](const fs::path& path) { return platform::read_file(path, kRecycleIndexMaxBytes); }) {}

RecycleBinJudge::RecycleBinJudge(IndexReader read_index) : read_index_(std::move(read_index)) {}

bool RecycleBinJudge::operator()(const FolderEntry& entry) {
  if (entry.type != EntryType::regular) return true;
  std::string path = path_to_utf8(entry.path);
  const std::string lower = to_lower(path);
  bool wanted = false;
  for (const char* e : kRecycleBinExtensions) wanted = wanted || lower.ends_with(e);
  const bool index = is_recycle_index_name(entry.name);
  // A path is judged once: insert returns false for a path already seen, and only wanted or index
  // paths are ever stored.
  if ((!wanted && !index) || !judged_.insert(path).second) return true;
  if (index) {
    // What the user threw away, under its own name.
    const std::optional<std::string> bytes = read_index_(entry.path);
    std::optional<RecycleIndexRecord> record;
    // An unreadable file and a record that does not parse both leave `record` empty, so the file
    // adds no hit and no deletion entry.
    if (bytes) record = parse_recycle_index(*bytes);
    if (record) {
      // Remembering the size before appending lets only the hits raised for this index file
      // receive its deletion time.
      const std::size_t before = hits.size();
      append_filename_hits(path + " → " + record->original_path, evidence_label(Evidence::recycle_bin), hits);
      const std::string at =
          evidence_time(static_cast<std::int64_t>(record->deleted_filetime), EvidenceClock::filetime);
      for (std::size_t i = before; i < hits.size(); ++i) hits[i].at = at;
      deleted.push_back(std::move(*record));
    }
  }
  // An index file whose name also ends in a watched extension is reported both ways.
  if (wanted) {
    append_filename_hits(path, evidence_label(Evidence::recycle_bin), hits);
    hits.push_back(ScanHit{"Удалено в корзину", ThreatLevel::medium, std::move(path),
                           evidence_text(Evidence::recycle_bin), "Файл в корзине Windows — " + entry.name,
                           std::nullopt});
  }
  // Hits are checked after the entry is judged, and one entry can add several, so the list can
  // pass 400 by more than one before the walk stops.
  return hits.size() <= kMaxHits;
}

std::vector<ScanHit> scan_shellbag_traces(SourceCoverage* coverage) {
  SourceCoverage unused;
  // A local coverage object stands in when none is given, so the body never tests for null.
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const fs::path home = get_user_home_path();
  std::vector<ScanHit> hits;
  // Set to 0 first so the count is present even when no place exists.
  cov.set_count("places_found", 0);
  for (const auto& rel : rel_paths) {
    const fs::path place = below(home, rel);
    // Existence alone is a finding; the place may be a file or a folder.
    if (!platform::path_exists(place)) continue;
    hits.push_back(shellbag_place_hit(path_to_utf8(place)));
    cov.add("places_found");
  }
  const fs::path roots[] = {home / L"AppData" / L"Roaming", home / L"AppData" / L"Local", home};
  std::uint64_t entries = 0;
  for (const fs::path& root : roots) {
    // Each root is walked on its own with the depth limit, and `entries` sums the entries of all
    // three walks.
    const WalkEnd end = platform::walk_folder(root, kShellbagEnterBelow, [&](const FolderEntry& entry) {
      ++entries;
      if (!is_shellbag_trace_name(entry.name)) return true;
      hits.push_back(shellbag_walk_hit(path_to_utf8(entry.path)));
      // Stopping early ends as stopped, which note_folder_end does not treat as a gap.
      return false;  // one trace per root
    });
    note_folder_end(end, root, cov);
  }
  cov.set_count("entries", entries);
  return hits;
}

std::vector<ScanHit> scan_jumplist_traces(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const fs::path recent = recent_folder();
  // Counted before the recent folder is walked; a missing subfolder gives none, not 0.
  const std::optional<int> automatic = count_files(recent / L"AutomaticDestinations");
  const std::optional<int> custom = count_files(recent / L"CustomDestinations");
  std::vector<FolderEntry> entries;
  // Depth 0: only the entries directly in the recent folder, directories included; judge_jumplist
  // keeps the regular files.
  const WalkEnd end = platform::walk_folder(recent, 0, [&](const FolderEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  note_folder_end(end, recent, cov);
  // value_or(0) makes missing and empty alike in the counts, while judge_jumplist still receives
  // the optionals and tells them apart.
  cov.set_count("automatic_files", static_cast<std::uint64_t>(automatic.value_or(0)));
  cov.set_count("custom_files", static_cast<std::uint64_t>(custom.value_or(0)));
  cov.set_count("recent_entries", entries.size());
  return judge_jumplist(automatic, custom, path_to_utf8(recent), entries);
}

std::vector<ScanHit> scan_recent_traces(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  RecentFileJudge judge;
  std::uint64_t entries = 0;
  const fs::path recent = recent_folder();
  // Every entry at any depth is counted, but only the judge decides whether the walk goes on.
  const WalkEnd end = platform::walk_folder(recent, platform::kEnterAllDepths, [&](const FolderEntry& entry) {
    ++entries;
    return judge(entry);
  });
  // Only the judge returns false, so a stopped walk means its file cap was reached.
  if (end == WalkEnd::stopped) {
    cov.mark(CoverageStatus::partial,
             "достигнут предел в " + std::to_string(RecentFileJudge::kMaxFiles) + " файлов");
  }
  note_folder_end(end, recent, cov);
  cov.set_count("entries", entries);
  // The hits are moved out of the judge, which is not used afterwards.
  return std::move(judge.hits);
}

std::vector<ScanHit> scan_recycle_bin_traces(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const auto drive = platform::system_drive_root();
  // Without a system drive there is no recycle bin to read, and nothing is walked.
  if (!drive) {
    cov.mark(CoverageStatus::not_available, kReasonWindowsOnly);
    return {};
  }
  const fs::path root = *drive / L"$Recycle.Bin";
  // One folder per user; another user's folder that may not be entered is
  // skipped like any other.
  std::vector<fs::path> users;
  const WalkEnd root_end = platform::walk_folder(root, 0, [&](const FolderEntry& entry) {
    // Only directories are kept as user folders; files directly in the bin root are ignored.
    if (entry.type == EntryType::directory) users.push_back(entry.path);
    return true;
  });
  // Each failed way of listing the root maps to its own status; a finished walk adds no mark.
  if (root_end == WalkEnd::missing) cov.mark(CoverageStatus::not_available, "корзины на диске нет");
  if (root_end == WalkEnd::denied) cov.mark(CoverageStatus::no_rights, kReasonNoRights);
  if (root_end == WalkEnd::failed) cov.mark(CoverageStatus::partial, "папка корзины прочитана не вся");
  RecycleBinJudge judge;
  std::uint64_t entries = 0;
  for (const fs::path& user : users) {
    const WalkEnd end = platform::walk_folder(user, platform::kEnterAllDepths, [&](const FolderEntry& entry) {
      ++entries;
      return judge(entry);
    });
    // A stopped walk means the judge's hit cap was reached; the break leaves the remaining user
    // folders unread.
    if (end == WalkEnd::stopped) {
      cov.mark(CoverageStatus::partial,
               "достигнут предел в " + std::to_string(RecycleBinJudge::kMaxHits) + " находок");
      break;
    }
  }
  // Counts every user folder found in the root, including those left unread after the cap.
  cov.set_count("folders", users.size());
  cov.set_count("entries", entries);
  cov.set_count("index_files", judge.deleted.size());
  // Each parsed deletion time widens the coverage span, in walk order.
  for (const RecycleIndexRecord& record : judge.deleted) {
    cov.span(evidence_time(static_cast<std::int64_t>(record.deleted_filetime), EvidenceClock::filetime));
  }
  return std::move(judge.hits);
}

}  // namespace kestrel
