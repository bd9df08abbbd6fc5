// What the Windows shell keeps about files the player used or threw away:
// leftovers of a shell-history cleaner, the jump lists and recent items, the
// recycle bin.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "platform/folders.h"
#include "traces/recycle_index.h"

namespace kestrel {

// A shell-history cleaner's file or folder: the name is exactly
// "shellbag_analyzer_cleaner.ini", or holds both "shellbag" and "backup"
// (any case).
bool is_shellbag_trace_name(std::string_view name);

// The findings of the shell-history cleaner search: one per fixed place that
// exists ("Следы чистки shellbag"), one per walked root's first trace
// ("Файл/папка shellbag cleaner"). Paths are UTF-8.
ScanHit shellbag_place_hit(std::string path);
ScanHit shellbag_walk_hit(std::string path);

// The jump-list check over what was read: the counts of regular files in
// AutomaticDestinations and CustomDestinations (none: the folder is missing
// or could not be listed) and the entries directly in the recent-items
// folder `recent_path`.
std::vector<ScanHit> judge_jumplist(std::optional<int> automatic_files, std::optional<int> custom_files,
                                    const std::string& recent_path,
                                    const std::vector<platform::FolderEntry>& recent_entries);

// Judges the files of the recent-items walk one at a time: regular files
// with a program, archive or link extension, at most 300. False once the
// 300th has been judged.
class RecentFileJudge {
 public:
  static constexpr int kMaxFiles = 300;
  bool operator()(const platform::FolderEntry& entry);
  std::vector<ScanHit> hits;

 private:
  int judged_ = 0;
};

// Judges the files of the recycle-bin walk one at a time: regular files
// whose path ends in one of the watched extensions, once per path, through
// append_filename_hits and as "Удалено в корзину"; and every index file
// ("$I..."), whatever its extension, by the original path it records: the
// original file's name goes through append_filename_hits on the path
// "<index file> → <original path>". False once more than 400 findings are
// collected.
class RecycleBinJudge {
 public:
  static constexpr std::size_t kMaxHits = 400;
  // Reads an index file (at most kRecycleIndexMaxBytes); none when it
  // cannot be read.
  using IndexReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

  RecycleBinJudge();
  explicit RecycleBinJudge(IndexReader read_index);

  bool operator()(const platform::FolderEntry& entry);
  std::vector<ScanHit> hits;
  // The index files read, in walk order (the deletion times among them).
  std::vector<RecycleIndexRecord> deleted;

 private:
  IndexReader read_index_;
  std::unordered_set<std::string> judged_;
};

// The shell phase's scanners, in the order the engine runs them, each
// filling in its coverage. The recycle bin's findings of an index file
// carry its deletion time, and its span is that of the deletions read.
std::vector<ScanHit> scan_shellbag_traces(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_jumplist_traces(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_recent_traces(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_recycle_bin_traces(SourceCoverage* coverage = nullptr);

}  // namespace kestrel
