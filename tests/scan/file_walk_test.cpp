// The file walk over trees the tests build: the folder filter and priority
// hints, the worker count, the file budget, the dispatch with its size
// limits, the hash lookup, progress, cancellation, and several workers
// against one.
#include "scan/file_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/hash_db.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_cases.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// Collects a walk's findings and its count of files examined.
struct Walk {
  std::vector<ScanHit> hits;
  std::int32_t files = 0;

  // "folder/file" of each finding's path -> "threat name / match type".
  std::multimap<std::string, std::string> by_file() const {
    // Keying by parent folder and file name keeps expectations independent of where the temporary
    // tree lies. A multimap keeps every finding when one file has several.
    std::multimap<std::string, std::string> out;
    for (const ScanHit& h : hits) {
      const fs::path p = platform::utf8_to_path(h.path);
      out.emplace(platform::path_to_utf8(p.parent_path().filename()) + "/" + platform::path_to_utf8(p.filename()),
                  h.threat_name + " / " + h.match_type);
    }
    return out;
  }
  bool found(const std::string& folder_and_file) const { return by_file().count(folder_and_file) > 0; }
};

// Calling scan_files_with_workers directly bypasses the engine, so the helper repeats the
// quick-mode cap on the default 150000. Percentages then match the engine's: 400 files give 5 +
// 400 × 50 / 120000 ≈ 5.17.
Walk walk(const std::vector<ScanLocation>& roots, ScanOptions options = {}, int workers = 1) {
  if (options.max_files == 150000) options.max_files = 120000;
  Walk w;
  scan_files_with_workers(roots, options, w.hits, w.files, workers);
  return w;
}

// All roots share the display name "root", and priority defaults to critical.
ScanLocation root(const fs::path& path, const char* priority = "critical") { return {L"root", path, priority}; }

// "HACKS" and "MyCheats" count as hints, so the check looks inside folder names. The baritone hint
// matches only its backslash form, so the Linux path gives false. "Celka" and "modsx" are no
// hints.
TEST(FileWalkRules, PriorityHints) {
  struct Case {
    const char* path;
    bool priority;
  };
  const Case kCases[] = {
      {"C:\\Users\\p\\AppData\\Roaming\\.minecraft\\mods\\a.jar", true},
      {"/home/p/Desktop/notes.txt", true},
      {"C:\\Users\\p\\Downloads\\x.zip", true},
      {"/home/p/MyCheats/readme.md", true},
      {"C:\\HACKS\\a.txt", true},
      {"C:\\Users\\p\\AppData\\Roaming\\.minecraft\\baritone\\x", true},
      {"/home/p/.minecraft/baritone/x", false},  // backslash form only
      {"C:\\$Recycle.Bin\\S-1\\$R1.jar", true},
      {"C:\\Celka\\notes.txt", false},
      {"/home/p/modsx/a.jar", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_priority_path(c.path), c.priority);
  }
}

// Windows and Program Files are skipped only in quick mode, node_modules even in deep mode.
// WindowsApps is entered, so "Windows" must be the whole name. "My Bin Files", "cabinet" and
// "Manager" are all skipped in quick mode.
TEST(FileWalkRules, FolderFilter) {
  struct Case {
    const char* name;
    bool deep;
    bool skipped;
  };
  const Case kCases[] = {
      {"My Bin Files", false, true}, {"cabinet", false, true},   {"Manager", false, true},
      {"Windows", false, true},      {"Windows", true, false},   {"WindowsApps", false, false},
      {"Program Files", false, true}, {"program files", true, false}, {"mods", false, false},
      {"node_modules", true, true},  {"saves", false, true},     {"config", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.deep ? " deep" : ""));
    EXPECT_EQ(should_skip_dir(fs::path("base") / c.name, c.deep), c.skipped);
  }
}

// The cases fit half the hardware threads, capped at three and at the number of roots, never below
// one. 8 threads give 3, 4 give 2, 3 give 1, 16 threads with 2 roots give 2, and a hardware count
// of 0 or zero roots give 1.
TEST(FileWalkRules, WorkerCount) {
  struct Case {
    unsigned hardware;
    std::size_t roots;
    int workers;
  };
  const Case kCases[] = {{8, 20, 3}, {2, 20, 1}, {1, 20, 1}, {0, 5, 1}, {4, 20, 2},
                         {16, 2, 2}, {16, 0, 1}, {3, 20, 1}, {6, 20, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.hardware << " threads, " << c.roots << " roots");
    EXPECT_EQ(walk_worker_count(c.hardware, c.roots), c.workers);
  }
}

TEST(FileWalk, TheBudgetBoundsTheFilesExamined) {
  test::TempDir dir;
  // Each file is an .exe named like a cheat, and .exe passes without a hint, so every examined
  // file yields exactly one finding; a budget of 100 stops the walk after 100 files.
  for (int i = 0; i < 300; ++i) test::write_file(dir / "cheats" / ("wurst" + std::to_string(i) + ".exe"), "x");
  ScanOptions options;
  options.max_files = 100;
  const Walk w = walk({root(dir / "cheats")}, options);
  EXPECT_EQ(w.files, 100);
  EXPECT_EQ(w.hits.size(), 100u);  // one name finding per examined file
}

TEST(FileWalk, CoverageOfTheWalk) {
  test::TempDir dir;
  const fs::path mods = dir / "game";
  test::write_file(mods / "wurst.jar", test::build_zip(test::sample_jar_items()));
  test::write_file(mods / "broken-wurst.jar", "not an archive");
  test::write_file(mods / "readme.md", "x");  // walked, not judged: no hint, not a listed ending
  // The findings of a file carry its last change.
  fs::last_write_time(mods / "broken-wurst.jar",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1797202224))));
  // "walked" counts every file met. files_judged leaves out readme.md, and the two jars split into
  // one archive opened and one unreadable.
  struct Case {
    const char* name;
    std::int32_t budget;
    CoverageStatus status;
    const char* reason;
    std::uint64_t walked;
  };
  const Case kCases[] = {
      {"whole", 1000, CoverageStatus::complete, "", 3},
      {"cut by the budget", 1, CoverageStatus::partial, "достигнут предел в 1 файлов", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScanOptions options;
    options.max_files = c.budget;
    Walk w;
    SourceCoverage coverage;
    // Passing a coverage entry makes the walk fill in its status, counts and paths. A walk cut by
    // the budget is partial, with the budget in the reason.
    scan_files_with_workers({root(mods)}, options, w.hits, w.files, 1, &coverage);
    EXPECT_EQ(coverage.status, c.status);
    EXPECT_EQ(coverage.reason, c.reason);
    EXPECT_EQ(coverage.count("files_walked"), c.walked);
    // The budget-cut case checks only status, reason and the walked count.
    if (c.budget < 1000) continue;
    EXPECT_EQ(coverage.count("files_judged"), 2u);
    EXPECT_EQ(coverage.count("archives_opened"), 1u);
    EXPECT_EQ(coverage.count("archives_unreadable"), 1u);
    // Only the unreadable archive is listed in the coverage paths.
    ASSERT_EQ(coverage.paths.size(), 1u);
    EXPECT_EQ(platform::utf8_to_path(coverage.paths[0]).filename(), "broken-wurst.jar");
    bool timed = false;
    // The broken archive still gets a name finding, which carries the file's write time in UTC,
    // its size, and no hash.
    for (const ScanHit& h : w.hits) {
      if (h.path != coverage.paths[0]) continue;
      EXPECT_EQ(h.at, "2026-12-13T22:50:24Z");
      EXPECT_EQ(h.size, fs::file_size(platform::utf8_to_path(h.path)));
      EXPECT_EQ(h.sha256, "");  // not hashed
      timed = true;
    }
    EXPECT_TRUE(timed) << "the broken archive is still judged by its name";
  }
}

TEST(FileWalk, DispatchAndSizeLimits) {
  test::TempDir dir;
  const fs::path mods = dir / "mc" / "mods";
  const std::string jar = test::build_zip(test::sample_jar_items());
  test::write_file(mods / "wurst.jar", jar);
  // Too large to unpack (sparse): its name is still judged.
  test::write_file(mods / "huge-wurst.jar", "");
  // 60u << 20 makes a 60 MiB sparse file, above the unpack limit but still judged by name.
  fs::resize_file(mods / "huge-wurst.jar", 60u << 20);
  // An archive above 48 MiB in Downloads is skipped whole, name and all.
  test::write_file(dir / "Downloads" / "wurst.zip", "");
  // One byte over 48 MiB, so the archive is excluded entirely, name included.
  fs::resize_file(dir / "Downloads" / "wurst.zip", (48u << 20) + 1);
  // Text: analysed under a hint, never as a log, never above 4 MiB.
  test::write_file(dir / "Downloads" / "notes.txt", "public class NightDLC {}");
  test::write_file(dir / "Celka" / "notes.txt", "public class NightDLC {}");
  test::write_file(dir / "Celka" / "wurst.exe", "x");  // no hint: only the listed endings pass
  test::write_file(dir / "Celka" / "wurst.png", "x");
  // 5 MiB of padding puts this file over the 4 MiB text limit, while small.cfg below stays under
  // it.
  test::write_file(dir / "mc" / "config" / "big.cfg", "public class NightDLC {}" + std::string(5u << 20, ' '));
  test::write_file(dir / "mc" / "config" / "small.cfg", "public class NightDLC {}");
  test::write_file(dir / "mc" / "config" / "game.log", "public class NightDLC {}");
  // Folders the walk does not enter.
  test::write_file(dir / "Downloads" / "My Bin Files" / "wurst.exe", "x");
  test::write_file(dir / "Downloads" / "Windows" / "wurst-w.exe", "x");
  test::write_file(dir / "Downloads" / "WindowsApps" / "wurst-a.exe", "x");

  const Walk w = walk({root(mods), root(dir / "mc" / "config"), root(dir / "Downloads"), root(dir / "Celka")});
  const auto files = w.by_file();
  EXPECT_TRUE(w.found("mods/wurst.jar"));
  // Exactly one finding: the name match, with nothing from the unread content.
  EXPECT_EQ(files.count("mods/huge-wurst.jar"), 1u);
  EXPECT_FALSE(w.found("Downloads/wurst.zip"));
  EXPECT_TRUE(w.found("Downloads/notes.txt"));
  EXPECT_FALSE(w.found("Celka/notes.txt"));
  EXPECT_TRUE(w.found("Celka/wurst.exe"));  // ".exe" passes without a hint
  EXPECT_FALSE(w.found("Celka/wurst.png"));
  EXPECT_FALSE(w.found("config/big.cfg"));
  EXPECT_TRUE(w.found("config/small.cfg"));
  EXPECT_FALSE(w.found("config/game.log"));
  EXPECT_FALSE(w.found("My Bin Files/wurst.exe"));
  EXPECT_FALSE(w.found("Windows/wurst-w.exe"));
  EXPECT_TRUE(w.found("WindowsApps/wurst-a.exe"));

  // Deep mode enters the Windows folder that quick mode skips.
  ScanOptions deep;
  deep.deep_scan = true;
  EXPECT_TRUE(walk({root(dir / "Downloads")}, deep).found("Windows/wurst-w.exe"));
}

// The JSON carries only hash, threat name and description, yet the expected level and ban days
// differ per listed name. A name that is not catalogued comes out critical with no ban days.
TEST(FileWalk, HashListFindsRenamedCopies) {
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* content;
    const char* listed_as;
    ThreatLevel level;
    std::optional<std::int32_t> ban_days;
  };
  const Case kCases[] = {
      {"Downloads/innocent.dll", "renamed wurst", "Wurst Client", ThreatLevel::critical, std::nullopt},
      {"Downloads/tool.exe", "renamed elytra swap", "ElytraSwap", ThreatLevel::high, 5},
      {"Downloads/thing.msi", "not in the catalogue", "Something Unlisted", ThreatLevel::critical, std::nullopt},
  };
  std::string list = "{\"hashes\": [";
  for (const auto& c : kCases) {
    test::write_file(dir / c.file, c.content);
    // Each file's hash is taken with kHashSizeLimit and written into the list, so the list holds
    // exactly these contents.
    list += "{\"sha256\": \"" + *sha256_file(dir / c.file, kHashSizeLimit) + "\", \"threat_name\": \"" +
            c.listed_as + "\", \"description\": \"Known file\"},";
  }
  list += "]}";
  // Outside the hints the same content is not looked up.
  test::write_file(dir / "Celka" / "innocent.dll", "renamed wurst");
  HashDatabase db("");
  db.parse_hash_json(list);
  ScanOptions options;
  options.hash_db = &db;
  const Walk w = walk({root(dir / "Downloads"), root(dir / "Celka")}, options);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto it = std::find_if(w.hits.begin(), w.hits.end(), [&](const ScanHit& h) {
      return h.match_type == "SHA-256 хеш" && h.threat_name == c.listed_as;
    });
    ASSERT_NE(it, w.hits.end());
    EXPECT_EQ(it->level, c.level);
    EXPECT_EQ(it->ban_days, c.ban_days);
    // The description gets the first 12 characters of the hash appended in brackets, followed by
    // the UTF-8 bytes shown.
    EXPECT_EQ(it->description,
              "Known file [" + sha256_file(dir / c.file, kHashSizeLimit)->substr(0, 12) + "\xE2\x80\xA6]");
    EXPECT_EQ(platform::utf8_to_path(it->path), dir / c.file);
    // What the moderator checks the file against.
    EXPECT_EQ(it->sha256, *sha256_file(dir / c.file, kHashSizeLimit));
    EXPECT_EQ(it->size, fs::file_size(dir / c.file));
  }
  // Exactly one finding per listed file: the Celka copy lies outside the hints and is not looked
  // up, and the three file names raise no name finding.
  EXPECT_EQ(w.hits.size(), std::size(kCases));
}

TEST(FileWalk, ProgressIsReportedInSteps) {
  test::TempDir dir;
  for (int i = 0; i < 4500; ++i) test::write_file(dir / "r" / (std::to_string(i) + ".dat"), "");
  std::vector<std::pair<double, std::wstring>> reports;
  ScanOptions options;
  options.progress = [&](const ScanProgress& p) { reports.emplace_back(p.percent, p.status); };
  const Walk w = walk({root(dir / "r")}, options);
  EXPECT_EQ(w.files, 4500);
  std::vector<int> counts;
  for (const auto& [percent, status] : reports) {
    // The count is parsed from the status text after "(", with stoi stopping at ")".
    const int n = std::stoi(std::string(status.begin() + static_cast<std::ptrdiff_t>(status.find(L'(') + 1), status.end()));
    counts.push_back(n);
    EXPECT_EQ(status, L"Сканирование файлов... (" + std::to_wstring(n) + L")");
    // Each percent maps the count onto the range from 5 against the 120000 budget: 400 files give
    // 5 + 400 × 50 / 120000 ≈ 5.17.
    EXPECT_DOUBLE_EQ(percent, 5.0 + n * 50.0 / 120000);
  }
  // Reports come every 400 files up to 2800, then once at 4300; no report is made at the final
  // count of 4500.
  EXPECT_EQ(counts, (std::vector<int>{400, 800, 1200, 1600, 2000, 2400, 2800, 4300}));
}

// The first progress report, at 400 files, sets the flag. The walk stops there, so the second root
// (the same folder again) adds no files, and the 400 findings made so far are kept.
TEST(FileWalk, CancellingStopsTheWalkAndKeepsItsFindings) {
  test::TempDir dir;
  for (int i = 0; i < 2000; ++i) test::write_file(dir / "cheats" / ("wurst" + std::to_string(i) + ".exe"), "x");
  std::atomic<bool> cancel{false};
  ScanOptions options;
  options.cancel = &cancel;
  options.progress = [&](const ScanProgress&) { cancel = true; };
  const Walk w = walk({root(dir / "cheats"), root(dir / "cheats")}, options);
  EXPECT_EQ(w.files, 400);
  EXPECT_EQ(w.hits.size(), 400u);  // the batch was flushed
}

// Several workers against one: the same findings, the same count, each
// finding once although nested roots visit files twice; under the
// ThreadSanitizer build also free of races.
TEST(FileWalkConcurrency, ThreeWorkersFindWhatOneFinds) {
  // Each of 8 roots holds 60 .exe files in sub, 60 text notes and one jar, 121 files in all. The
  // nested root revisits cheats3/sub's 60 files, giving 8 × 121 + 60 = 1028 files counted.
  test::TempDir dir;
  const std::string jar = test::build_zip(test::sample_jar_items());
  std::vector<ScanLocation> roots;
  for (int r = 0; r < 8; ++r) {
    const fs::path base = dir / ("cheats" + std::to_string(r));
    for (int i = 0; i < 60; ++i) {
      test::write_file(base / "sub" / ("wurst" + std::to_string(i) + ".exe"), "x");
      test::write_file(base / ("notes" + std::to_string(i) + ".txt"), i % 7 == 0 ? "public class NightDLC" : "plain");
    }
    test::write_file(base / "mods" / "wurst.jar", jar);
    // Priorities alternate between high and critical, so both kinds of root are shared among the
    // workers.
    roots.push_back(root(base, r % 2 == 0 ? "high" : "critical"));
  }
  roots.push_back(root(dir / "cheats3" / "sub"));  // nested: its files are visited twice

  std::atomic<int> reports{0};
  ScanOptions options;
  options.progress = [&](const ScanProgress&) { ++reports; };
  const Walk one = walk(roots, options, 1);
  // exchange reads the single-worker count and resets it for the three-worker run.
  const int one_reports = reports.exchange(0);
  const Walk three = walk(roots, options, 3);
  EXPECT_EQ(three.files, one.files);
  EXPECT_EQ(one.files, 8 * 121 + 60);
  // Progress is reported as often with three workers as with one.
  EXPECT_EQ(reports.load(), one_reports);

  const auto keys = [](const Walk& w) {
    std::multiset<std::string> out;
    for (const ScanHit& h : w.hits) out.insert(finding_key(h));
    return out;
  };
  const auto one_keys = keys(one);
  EXPECT_EQ(keys(three), one_keys);
  // The set of distinct keys is as large as the list of findings, so files visited twice through
  // the nested root produced no duplicate finding.
  EXPECT_EQ(std::set<std::string>(one_keys.begin(), one_keys.end()).size(), one.hits.size());  // no duplicates
}

}  // namespace
}  // namespace kestrel
