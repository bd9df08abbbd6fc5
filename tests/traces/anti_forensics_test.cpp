// The prefetch and batch-file judges over folder entries built as records.
#include "traces/anti_forensics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/trace_records.h"

namespace kestrel {
namespace {

using test::dir_entry;
using test::file_entry;

constexpr char kPrefetch[] = "C:\\Windows\\Prefetch";

// Names run APP<first> to APP<first+count-1>, each with a lowercase .pf extension and size 0:
// prefetch_files(3) gives APP0, APP1 and APP2.
std::vector<platform::FolderEntry> prefetch_files(int count, int first = 0) {
  std::vector<platform::FolderEntry> out;
  for (int i = first; i < first + count; ++i) {
    out.push_back(file_entry(std::string(kPrefetch) + "\\APP" + std::to_string(i) + ".EXE-1A2B3C4D.pf"));
  }
  return out;
}

TEST(AntiForensics, PrefetchNames) {
  // Six entries end in lowercase .pf: three APP files, CCLEANER64, RECUVA-BLEACHBIT and the
  // EVERYTHING folder, which is why the count finding below reads 6.
  std::vector<platform::FolderEntry> entries = prefetch_files(3);
  entries.push_back(file_entry("C:\\Windows\\Prefetch\\CCLEANER64.EXE-6F1A2B3C.pf"));
  entries.back().modified = 1797202224;  // the tool's last run rewrote its file
  // Two fragments: reported once, under the first in table order.
  entries.push_back(file_entry("C:\\Windows\\Prefetch\\RECUVA-BLEACHBIT.EXE-00000000.pf"));
  // Not counted and not judged: other extensions, a capital extension.
  entries.push_back(file_entry("C:\\Windows\\Prefetch\\Layout.ini"));
  entries.push_back(file_entry("C:\\Windows\\Prefetch\\PRIVAZER.EXE-11111111.PF"));
  entries.push_back(file_entry("C:\\Windows\\Prefetch\\ReadyBoot"));
  // Counted whatever its type.
  entries.push_back(dir_entry("C:\\Windows\\Prefetch\\EVERYTHING.EXE-22222222.pf"));

  const std::vector<ScanHit> hits = judge_prefetch(entries, kPrefetch);
  std::vector<std::string> found;
  for (const ScanHit& h : hits) {
    EXPECT_EQ(h.threat_name, "Anti-Forensics Cleaner");
    EXPECT_EQ(h.level, ThreatLevel::medium);
    found.push_back(h.path + "|" + h.match_type + "|" + h.description + "|" + h.at);
  }
  // Name findings come in entry order, each with the file's own path; the count finding comes last
  // with the folder as its path. Only the entry with modified set carries a time in at.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "C:\\Windows\\Prefetch\\CCLEANER64.EXE-6F1A2B3C.pf|Prefetch|Подозрительный prefetch: ccleaner|"
                       "2026-12-13T22:50:24Z",
                       "C:\\Windows\\Prefetch\\RECUVA-BLEACHBIT.EXE-00000000.pf|Prefetch|Подозрительный prefetch: bleachbit|",
                       "C:\\Windows\\Prefetch\\EVERYTHING.EXE-22222222.pf|Prefetch|Подозрительный prefetch: everything|",
                       "C:\\Windows\\Prefetch|Анти-форензика|Подозрительно мало prefetch (6)|",
                   }));
}

TEST(AntiForensics, TooFewPrefetchFiles) {
  struct Case {
    int files;
    bool reported;
  };
  // The count finding appears for 1 to 11 files only: an empty folder gives nothing, and so do 12
  // or more files.
  const Case kCases[] = {{0, false}, {1, true}, {5, true}, {11, true}, {12, false}, {300, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.files);
    // The folder passed here becomes the count finding's path.
    const std::vector<ScanHit> hits = judge_prefetch(prefetch_files(c.files), kPrefetch);
    ASSERT_EQ(hits.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(hits[0].description, "Подозрительно мало prefetch (" + std::to_string(c.files) + ")");
      EXPECT_EQ(hits[0].path, kPrefetch);
    }
  }
}

TEST(AntiForensics, BatchFilesInTheLoaderSizeWindow) {
  struct Case {
    const char* name;
    platform::FolderEntry file;
    bool reported;
  };
  const std::string d = "C:\\Users\\x\\Desktop\\";
  // The window runs from 13312 to 15360 bytes, 13 to 15 KiB, both edges included. The extension
  // test ignores case but wants .bat after a dot; a .cmd file, an unknown size and a folder are
  // not reported.
  const Case kCases[] = {
      {"one byte below the window", file_entry(d + "a.bat", 13311), false},
      {"the window's lower edge", file_entry(d + "a.bat", 13312), true},
      {"the window's upper edge", file_entry(d + "a.bat", 15360), true},
      {"one byte above the window", file_entry(d + "a.bat", 15361), false},
      {"capital extension", file_entry(d + "loader.BAT", 14336), true},
      {"a .cmd file", file_entry(d + "loader.cmd", 14336), false},
      {"size unknown", file_entry(d + "loader.bat", std::nullopt), false},
      {"a folder", dir_entry(d + "loader.bat"), false},
      {"no extension", file_entry(d + "bat", 14336), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BatFileJudge judge;
    // The judge returns true to keep the walk going; a single entry here does not stop it.
    EXPECT_TRUE(judge(c.file));
    ASSERT_EQ(judge.hits.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    const ScanHit& h = judge.hits[0];
    EXPECT_EQ(h.threat_name, "Suspicious BAT");
    EXPECT_EQ(h.level, ThreatLevel::high);
    // The finding's path is the entry's full path, rebuilt here from the folder and the name.
    EXPECT_EQ(h.path, d + c.file.name);
    EXPECT_EQ(h.match_type, "Размер файла");
    EXPECT_EQ(h.description, "Подозрительный .bat ~14 КБ (типичный размер чит-лоадера)");
  }
}

TEST(AntiForensics, BatchFileNamesOncePerPathAndTheStop) {
  BatFileJudge judge;
  // The name is judged first, with the batch-file label.
  const auto named = file_entry("C:\\Users\\x\\Downloads\\nursultan.bat", 14000);
  // Two findings come from the name nursultan and a third from its 14000-byte size; judging the
  // same entry a second time adds none.
  EXPECT_TRUE(judge(named));
  EXPECT_TRUE(judge(named));
  std::vector<std::string> found;
  for (const ScanHit& h : judge.hits) found.push_back(h.threat_name + "|" + h.match_type);
  EXPECT_EQ(found, (std::vector<std::string>{"Nursultan|Имя файла", "Nursultan|Подозрительный BAT",
                                             "Suspicious BAT|Размер файла"}));

  // The walk stops once 41 findings are collected.
  BatFileJudge many;
  int accepted = 0;
  // Each run<i>.bat is 14000 bytes and gives one size finding; the call that brings the total to
  // 41 returns false, so 40 calls are accepted.
  for (int i = 0; i < 60; ++i) {
    if (!many(file_entry("C:\\Users\\x\\Documents\\run" + std::to_string(i) + ".bat", 14000))) break;
    ++accepted;
  }
  EXPECT_EQ(accepted, 40);
  EXPECT_EQ(many.hits.size(), 41u);
}

}  // namespace
}  // namespace kestrel
