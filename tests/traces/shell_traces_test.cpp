// The shell-trace judges over folder entries built as records.
#include "traces/shell_traces.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/trace_records.h"

namespace kestrel {
namespace {

using test::dir_entry;
using test::file_entry;

const std::string kRecent = "C:\\Users\\x\\AppData\\Roaming\\Microsoft\\Windows\\Recent";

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
  const Case kCases[] = {
      {"both empty", 0, 0, true},
      {"automatic destinations hold a file", 1, 0, false},
      {"custom destinations hold a file", 0, 3, false},
      {"automatic destinations missing", std::nullopt, 0, false},
      {"custom destinations missing", 0, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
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
  for (const ScanHit& h : judge_jumplist(1, 1, kRecent, entries)) {
    if (h.match_type == "JumpList (Recent)") jump.push_back(h.threat_name + "|" + h.path.substr(kRecent.size() + 1));
  }
  EXPECT_EQ(jump, (std::vector<std::string>{"Wurst Client|wurstclient.jar.lnk", "Nursultan|nursultan-cheat.txt",
                                            "Nursultan|nursultan.ZIP"}));

  RecentFileJudge judge;
  for (const auto& e : entries) EXPECT_TRUE(judge(e));
  std::vector<std::string> recent;
  for (const ScanHit& h : judge.hits) {
    if (h.match_type == "Recent Files") recent.push_back(h.threat_name + "|" + h.path.substr(kRecent.size() + 1));
  }
  EXPECT_EQ(recent, (std::vector<std::string>{"Wurst Client|wurstclient.jar.lnk", "Nursultan|nursultan.ZIP"}));
}

TEST(ShellTraces, RecentItemsStopAtThreeHundred) {
  RecentFileJudge judge;
  int judged = 0;
  for (int i = 0; i < 400; ++i) {
    ++judged;
    if (!judge(file_entry(kRecent + "\\doc" + std::to_string(i) + ".lnk"))) break;
  }
  EXPECT_EQ(judged, 300);
  // Files of other extensions do not count.
  RecentFileJudge other;
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(other(file_entry(kRecent + "\\doc" + std::to_string(i) + ".txt")));
}

TEST(ShellTraces, RecycleBinFiles) {
  const std::string bin = "C:\\$Recycle.Bin\\S-1-5-21-1000\\";
  struct Case {
    const char* name;
    bool judged;
  };
  const Case kCases[] = {
      {"$RA1B2C3.jar", true}, {"$IA1B2C3.jar", true}, {"$R000001.JSON", true}, {"$R000002.7z", true},
      {"$R000003.txt", false}, {"desktop.ini", false}, {"$R000004", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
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
  EXPECT_TRUE(folder(dir_entry(bin + "$R000005.jar")));
  EXPECT_TRUE(folder.hits.empty());

  // A deleted client: its name first, then the recycle-bin finding.
  RecycleBinJudge named;
  EXPECT_TRUE(named(file_entry(bin + "wurstclient.jar")));
  EXPECT_EQ(summary(named.hits).back(), "Удалено в корзину|Корзина|" + bin + "wurstclient.jar");
  EXPECT_GT(named.hits.size(), 1u);
  for (const ScanHit& h : named.hits) EXPECT_EQ(h.path, bin + "wurstclient.jar");
}

TEST(ShellTraces, RecycleBinStopsAfterFourHundredFindings) {
  RecycleBinJudge judge;
  int judged = 0;
  for (int i = 0; i < 1000; ++i) {
    ++judged;
    if (!judge(file_entry("C:\\$Recycle.Bin\\S-1\\$R" + std::to_string(i) + ".zip"))) break;
  }
  EXPECT_EQ(judged, 401);
  EXPECT_EQ(judge.hits.size(), 401u);
}

}  // namespace
}  // namespace kestrel
