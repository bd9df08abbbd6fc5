// Signs that a machine was prepared before a check: cleaning and forensic
// tools in the prefetch folder, a prefetch folder that is nearly empty, and
// batch files of the size typical of cheat loaders.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "platform/folders.h"

namespace kestrel {

// The prefetch folder's entries (one listing, not recursive): every entry
// whose extension is ".pf" is counted and its name searched for a cleaning
// or forensic tool (timed by the entry's last change); a count of 1 to 11
// is reported against `folder_path`.
std::vector<ScanHit> judge_prefetch(const std::vector<platform::FolderEntry>& entries, const std::string& folder_path);

// Judges the files of the batch-file walk one at a time.
class BatFileJudge {
 public:
  static constexpr std::uint64_t kMinSize = 13312;  // 13 KiB
  static constexpr std::uint64_t kMaxSize = 15360;  // 15 KiB
  // A regular ".bat" file (extension in any case) whose size lies in the
  // window is judged once per path. False once 41 findings are collected:
  // the walk must stop.
  bool operator()(const platform::FolderEntry& entry);
  std::vector<ScanHit> hits;

 private:
  std::unordered_set<std::string> judged_;
};

// The anti-forensics phase reads C:\Windows\Prefetch (Windows only) as two
// sources: "anti_forensics", a folder nearly empty (the entry with the
// folder's finding), and "prefetch", the cleaning and forensic tools that
// ran (the entry with the per-file findings, timed by the file's last
// change, which Windows makes at each run). A missing folder is
// not_available (prefetch turned off), one that may not be listed
// no_rights; `files` counts the ".pf" entries.
std::vector<ScanHit> scan_anti_forensics(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_prefetch(SourceCoverage* coverage = nullptr);

inline constexpr const char* kReasonNoPrefetch = "предвыборка отключена или папки Prefetch нет";

// The registry phase's second scanner: batch files below the profile's
// Downloads, Desktop, Documents and the two game folders; `folders` counts
// those that exist, `files` the entries seen.
std::vector<ScanHit> scan_suspicious_bat_files(SourceCoverage* coverage = nullptr);

}  // namespace kestrel
