// The shell-trace judges over folder entries built as records.
#include "traces/shell_traces.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recycle_index_bytes.h"
#include "support/trace_records.h"

namespace kestrel {
namespace {

using test::dir_entry;
using test::file_entry;

const std::string kRecent = "C:\\Users\\x\\AppData\\Roaming\\Microsoft\\Windows\\Recent";

// Each finding is reduced to "name|match type|path".
std::vector<std::string> summary(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + "|" + h.match_type + "|" + h.path);
  return out;
}

TEST(ShellTraces, ShellbagCleanerNames) {
  struct Case {
    const char* name;
    bool trace;
  };
  // A name counts if it equals the cleaner's settings file in any case, or if it holds both
  // "shellbag" and "backup" in any case; either word alone, or a suffix added to the settings file
  // name, is not enough.
  const Case kCases[] = {
      {"shellbag_analyzer_cleaner.ini", true}, {"ShellBag_Analyzer_Cleaner.INI", true},
      {"ShellbagBackup_2024", true},           {"Shellbag Backups", true},
      {"backup-of-SHELLBAGS.reg", true},       {"shellbag", false},
      {"backup", false},                       {"shellbag_analyzer_cleaner.ini.bak", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_shellbag_trace_name(c.name), c.trace);
  }
  // The two hit builders differ in description; the walk hit is a high-level "Shellbag" finding.
  EXPECT_EQ(shellbag_place_hit("p").description, "Следы чистки shellbag");
  EXPECT_EQ(shellbag_walk_hit("p").description, "Файл/папка shellbag cleaner");
  EXPECT_EQ(shellbag_walk_hit("p").match_type, "Shellbag");
  EXPECT_EQ(shellbag_walk_hit("p").level, ThreatLevel::high);
}

TEST(ShellTraces, EmptyJumpListFolders) {
  struct Case {
    const char* name;
    std::optional<int> automatic;
    std::optional<int> custom;
    bool reported;
  };
  // Only two counted, empty folders are reported; a folder that could not be counted (nullopt) or
  // a single file in either folder means no finding.
  const Case kCases[] = {
      {"both empty", 0, 0, true},
      {"automatic destinations hold a file", 1, 0, false},
      {"custom destinations hold a file", 0, 3, false},
      {"automatic destinations missing", std::nullopt, 0, false},
      {"custom destinations missing", 0, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No entries are passed, so the only possible finding is the empty-folder one.
    const std::vector<ScanHit> hits = judge_jumplist(c.automatic, c.custom, kRecent, {});
    ASSERT_EQ(hits.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(summary(hits)[0], "Anti-Forensics Cleaner|JumpList|" + kRecent);
      EXPECT_EQ(hits[0].level, ThreatLevel::medium);
      EXPECT_EQ(hits[0].description, "JumpList пуст (возможная чистка AutomaticDestinations)");
    }
  }
}

TEST(ShellTraces, RecentItemsThroughBothScanners) {
  // One link is judged by both the jump-list pass (name fragment) and the
  // recent-items pass (extension), each with its own label.
  const std::vector<platform::FolderEntry> entries = {
      file_entry(kRecent + "\\wurstclient.jar.lnk"),  // fragment ".jar" and extension ".lnk"
      file_entry(kRecent + "\\Nursultan.txt"),        // neither
      file_entry(kRecent + "\\nursultan-cheat.txt"),  // fragment "cheat" only
      file_entry(kRecent + "\\nursultan.ZIP"),        // both, in any case
      dir_entry(kRecent + "\\nursultan.exe"),         // a folder: neither
  };
  std::vector<std::string> jump;
  // Counts of 1 rule out the empty-folder finding; the filter keeps only this pass's recent-items
  // findings.
  for (const ScanHit& h : judge_jumplist(1, 1, kRecent, entries)) {
    // The path is cut after kRecent and its backslash, leaving the file name.
    if (h.match_type == "JumpList (Recent)") jump.push_back(h.threat_name + "|" + h.path.substr(kRecent.size() + 1));
  }
  EXPECT_EQ(jump, (std::vector<std::string>{"Wurst Client|wurstclient.jar.lnk", "Nursultan|nursultan-cheat.txt",
                                            "Nursultan|nursultan.ZIP"}));

  RecentFileJudge judge;
  // The judge returns true to ask for more entries and keeps its findings in hits across calls.
  for (const auto& e : entries) EXPECT_TRUE(judge(e));
  std::vector<std::string> recent;
  for (const ScanHit& h : judge.hits) {
    if (h.match_type == "Recent Files") recent.push_back(h.threat_name + "|" + h.path.substr(kRecent.size() + 1));
  }
  // Here only the watched extensions count, compared in any case, so the ".txt" names that match
  // by fragment do not appear.
  EXPECT_EQ(recent, (std::vector<std::string>{"Wurst Client|wurstclient.jar.lnk", "Nursultan|nursultan.ZIP"}));
}

TEST(ShellTraces, RecentItemsStopAtThreeHundred) {
  RecentFileJudge judge;
  int judged = 0;
  for (int i = 0; i < 400; ++i) {
    ++judged;
    // Each call is counted before it runs and the loop stops on the first false, so judged = 300
    // means the 300th ".lnk" entry ended the walk.
    if (!judge(file_entry(kRecent + "\\doc" + std::to_string(i) + ".lnk"))) break;
  }
  EXPECT_EQ(judged, 300);
  // Files of other extensions do not count.
  RecentFileJudge other;
  // Entries with other extensions never count toward the limit, so all 400 calls keep the walk
  // going.
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(other(file_entry(kRecent + "\\doc" + std::to_string(i) + ".txt")));
}

TEST(ShellTraces, RecycleBinFiles) {
  const std::string bin = "C:\\$Recycle.Bin\\S-1-5-21-1000\\";
  struct Case {
    const char* name;
    bool judged;
  };
  // Names with a watched extension, in any case, are judged whether they are "$R" content or "$I"
  // index files; an unwatched extension or no extension gives nothing.
  const Case kCases[] = {
      {"$RA1B2C3.jar", true}, {"$IA1B2C3.jar", true}, {"$R000001.JSON", true}, {"$R000002.7z", true},
      {"$R000003.txt", false}, {"desktop.ini", false}, {"$R000004", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh judge is used for each case, since a judge remembers the paths it has already seen.
    RecycleBinJudge judge;
    EXPECT_TRUE(judge(file_entry(bin + c.name)));
    EXPECT_TRUE(judge(file_entry(bin + c.name)));  // the same path again adds nothing
    ASSERT_EQ(judge.hits.size(), c.judged ? 1u : 0u);
    if (!c.judged) continue;
    EXPECT_EQ(summary(judge.hits)[0], "Удалено в корзину|Корзина|" + bin + c.name);
    EXPECT_EQ(judge.hits[0].level, ThreatLevel::medium);
    EXPECT_EQ(judge.hits[0].description, std::string("Файл в корзине Windows — ") + c.name);
  }
  RecycleBinJudge folder;
  // A folder with a watched name adds no finding but still lets the walk go on.
  EXPECT_TRUE(folder(dir_entry(bin + "$R000005.jar")));
  EXPECT_TRUE(folder.hits.empty());

  // A deleted client: its name first, then the recycle-bin finding.
  RecycleBinJudge named;
  EXPECT_TRUE(named(file_entry(bin + "wurstclient.jar")));
  // Catalogue findings for the name come first and the recycle-bin finding last, all on the bin
  // path.
  EXPECT_EQ(summary(named.hits).back(), "Удалено в корзину|Корзина|" + bin + "wurstclient.jar");
  EXPECT_GT(named.hits.size(), 1u);
  for (const ScanHit& h : named.hits) EXPECT_EQ(h.path, bin + "wurstclient.jar");
}

// The index files of deleted files are read for the original name: a client
// deleted under its own name is found though its stored names are not.
TEST(ShellTraces, RecycleBinIndexFilesNameTheDeletedFile) {
  const std::string bin = "C:\\$Recycle.Bin\\S-1-5-21-1000\\";
  const std::u16string wurst = u"C:\\Users\\Iris\\Downloads\\wurst-client.jar";
  const std::string wurst_utf8 = "C:\\Users\\Iris\\Downloads\\wurst-client.jar";
  struct Case {
    const char* name;
    std::string index_name;
    std::optional<std::string> bytes;  // none: cannot be read
    bool client_found;
    bool deleted_finding;  // "Удалено в корзину" for the index file itself
  };
  const Case kCases[] = {
      {"version 2", "$IK7Q2ZD.jar", test::recycle_index_v2(wurst, 4096, 1), true, true},
      {"version 1", "$IK7Q2ZD.jar", test::recycle_index_v1(wurst, 4096, 1), true, true},
      {"an extension not watched", "$IK7Q2ZD.bin", test::recycle_index_v2(wurst, 4096, 1), true, false},
      {"a deleted folder", "$IK7Q2ZD", test::recycle_index_v2(u"C:\\Games\\wurstclient", 0, 1), true, false},
      {"a clean file", "$IK7Q2ZD.jar", test::recycle_index_v2(u"C:\\Users\\Iris\\notes.jar", 1, 1), false, true},
      {"not an index file", "$IK7Q2ZD.jar", std::string("garbage"), false, true},
      {"unreadable", "$IK7Q2ZD.jar", std::nullopt, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    // The judge reads index files through this callback, which counts the reads and returns the
    // case's bytes or nothing.
    RecycleBinJudge judge([&](const std::filesystem::path&) {
      ++reads;
      return c.bytes;
    });
    EXPECT_TRUE(judge(file_entry(bin + c.index_name)));
    EXPECT_TRUE(judge(file_entry(bin + c.index_name)));  // once per path
    // Two calls on one path read the file only once.
    EXPECT_EQ(reads, 1);
    const auto found = summary(judge.hits);
    const std::string original = c.name == std::string("a deleted folder") ? "C:\\Games\\wurstclient" : wurst_utf8;
    const bool client = std::any_of(judge.hits.begin(), judge.hits.end(), [&](const ScanHit& h) {
      // A client finding's path joins the index path and the decoded original path with " → ".
      return h.threat_name == "Wurst Client" && h.path == bin + c.index_name + " → " + original;
    });
    EXPECT_EQ(client, c.client_found) << testing::PrintToString(found);
    const bool deleted = std::find(found.begin(), found.end(), "Удалено в корзину|Корзина|" + bin + c.index_name) !=
                         found.end();
    EXPECT_EQ(deleted, c.deleted_finding);
    // deleted holds every index file that parsed, even a clean one; garbage or unreadable bytes
    // add nothing.
    EXPECT_EQ(judge.deleted.size(), c.client_found || c.name == std::string("a clean file") ? 1u : 0u);
  }

  // The content file is not read, and its stored name alone says nothing.
  int reads = 0;
  RecycleBinJudge content([&](const std::filesystem::path&) {
    ++reads;
    return std::optional<std::string>(test::recycle_index_v2(wurst, 1, 1));
  });
  EXPECT_TRUE(content(file_entry(bin + "$RK7Q2ZD.jar")));
  // A "$R" content file is never passed to the reader, so its finding comes from its extension
  // alone.
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(summary(content.hits), std::vector<std::string>{"Удалено в корзину|Корзина|" + bin + "$RK7Q2ZD.jar"});

  // The deletion time and size stay with the record.
  RecycleBinJudge timed([&](const std::filesystem::path&) {
    return std::optional<std::string>(test::recycle_index_v2(wurst, 4096, 133'500'000'000'000'000ull));
  });
  timed(file_entry(bin + "$IK7Q2ZD.jar"));
  ASSERT_EQ(timed.deleted.size(), 1u);
  EXPECT_EQ(timed.deleted[0].deleted_filetime, 133'500'000'000'000'000ull);
  EXPECT_EQ(timed.deleted[0].size, 4096u);
  EXPECT_EQ(timed.deleted[0].original_path, wurst_utf8);
  // The finding of the deleted file carries the deletion time; the index
  // file's own finding has no time of its own.
  for (const ScanHit& h : timed.hits) {
    SCOPED_TRACE(h.threat_name);
    // Only findings on the decoded original, those with " → " in the path, carry the deletion
    // time, given as the UTC text the test expects for that FILETIME.
    EXPECT_EQ(h.at, h.path.find(" → ") != std::string::npos ? "2024-01-17T21:20:00Z" : "");
  }
}

TEST(ShellTraces, RecycleBinStopsAfterFourHundredFindings) {
  RecycleBinJudge judge;
  int judged = 0;
  for (int i = 0; i < 1000; ++i) {
    ++judged;
    // The judge keeps the finding that passes 400 and returns false on that same call, so 401
    // calls leave 401 findings.
    if (!judge(file_entry("C:\\$Recycle.Bin\\S-1\\$R" + std::to_string(i) + ".zip"))) break;
  }
  EXPECT_EQ(judged, 401);
  EXPECT_EQ(judge.hits.size(), 401u);
}

}  // namespace
}  // namespace kestrel
