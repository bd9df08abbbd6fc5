// The scanners that read places below the profile folder, run against
// fixtures written there (the test HOME on Linux, the prefix's profile under
// Wine): the same relative places on both systems.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/profile.h"
#include "support/temp_dir.h"
#include "traces/anti_forensics.h"
#include "traces/shell_traces.h"
#include "traces/system_traces.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Hit paths are compared as UTF-8 text, so every expected path goes through path_to_utf8 the same
// way.
std::string u8(const fs::path& p) { return path_to_utf8(p); }

// Findings as "threat|match type|path", for the given paths only (a real
// profile under Wine may hold more).
std::vector<std::string> summary(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + "|" + h.match_type + "|" + h.path);
  return out;
}

// Checks membership only: a real profile under Wine can add findings, so these checks do not fix
// the count or order.
bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Four hits come in a fixed order: the .ini with its own cleaning description, the Roaming backup
// folder, the depth-5 Local folder, and one more from walking the profile folder itself.
TEST(ProfileScanners, ShellbagCleaner) {
  test::TestProfile profile;
  const fs::path ini = profile.write("shellbag_analyzer_cleaner.ini", "[x]");
  const fs::path roaming = profile.make_dir("AppData/Roaming/Tools/ShellbagBackup_2024");
  // Depth 5 below AppData\Local (a is depth 0): looked at, not entered.
  const fs::path local = profile.make_dir("AppData/Local/kestrel-a/b/c/d/e/ShellbagBackup");
  // A folder bearing the .ini's name inside the depth-5 folder. Since that folder is not entered,
  // it adds no fifth hit.
  profile.make_dir("AppData/Local/kestrel-a/b/c/d/e/ShellbagBackup/inner/shellbag_analyzer_cleaner.ini");

  const std::vector<ScanHit> hits = scan_shellbag_traces();
  // ASSERT so the indexed checks below never run past a short result; the summary is printed when
  // the count differs.
  ASSERT_EQ(hits.size(), 4u) << testing::PrintToString(summary(hits));
  EXPECT_EQ(summary(hits)[0], "Shellbag Cleaner|Shellbag|" + u8(ini));
  EXPECT_EQ(hits[0].description, "Следы чистки shellbag");
  EXPECT_EQ(summary(hits)[1], "Shellbag Cleaner|Shellbag|" + u8(roaming));
  EXPECT_EQ(hits[1].description, "Файл/папка shellbag cleaner");
  EXPECT_EQ(summary(hits)[2], "Shellbag Cleaner|Shellbag|" + u8(local));
  // The walk of the profile folder itself reports its first trace, which
  // depends on the file system's order.
  EXPECT_TRUE(hits[3].path == u8(ini) || hits[3].path == u8(roaming)) << hits[3].path;
  EXPECT_EQ(hits[3].description, "Файл/папка shellbag cleaner");
}

// One level deeper than in the test above, the backup folder is not even looked at, so nothing is
// found.
TEST(ProfileScanners, ShellbagCleanerBeyondTheDepthLimit) {
  test::TestProfile profile;
  profile.make_dir("AppData/Local/kestrel-a/b/c/d/e/f/ShellbagBackup");
  EXPECT_TRUE(scan_shellbag_traces().empty());
}

// The Recent folder counts as cleaned while both destination folders exist and are empty. The
// jump-list scan looks only at names directly in Recent, while the recent-files scan also enters
// its subfolders, which is why nursultan.zip in Old appears only there.
TEST(ProfileScanners, JumpListsAndRecentItems) {
  test::TestProfile profile;
  const std::string recent_rel = "AppData/Roaming/Microsoft/Windows/Recent";
  const fs::path automatic = profile.make_dir(recent_rel + "/AutomaticDestinations");
  profile.make_dir(recent_rel + "/CustomDestinations");
  const fs::path link = profile.write(recent_rel + "/wurstclient.jar.lnk", "L");
  const fs::path nested = profile.write(recent_rel + "/Old/nursultan.zip", "PK");
  const std::string recent = u8(profile.home() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Recent");

  const auto jump = summary(scan_jumplist_traces());
  EXPECT_TRUE(has(jump, "Anti-Forensics Cleaner|JumpList|" + recent)) << testing::PrintToString(jump);
  EXPECT_TRUE(has(jump, "Wurst Client|JumpList (Recent)|" + u8(link)));
  EXPECT_FALSE(has(jump, "Nursultan|JumpList (Recent)|" + u8(nested)));  // not recursive

  const auto rec = summary(scan_recent_traces());
  EXPECT_TRUE(has(rec, "Wurst Client|Recent Files|" + u8(link))) << testing::PrintToString(rec);
  EXPECT_TRUE(has(rec, "Nursultan|Recent Files|" + u8(nested)));

  // A single file in AutomaticDestinations is enough for the Recent folder to stop counting as
  // cleaned.
  test::write_file(automatic / "5f7b5f1e01b83767.automaticDestinations-ms", "x");
  EXPECT_FALSE(has(summary(scan_jumplist_traces()), "Anti-Forensics Cleaner|JumpList|" + recent));
  fs::remove(automatic / "5f7b5f1e01b83767.automaticDestinations-ms");
  // AutomaticDestinations is empty again, but with CustomDestinations gone the finding still does
  // not return.
  fs::remove(profile.home() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Recent" / "CustomDestinations");
  EXPECT_FALSE(has(summary(scan_jumplist_traces()), "Anti-Forensics Cleaner|JumpList|" + recent));
}

// Only .bat names count, in any letter case. The 14336- and 13312-byte files are reported, while
// files of 100 and 20000 bytes are not, nor a 14000-byte .cmd. The result lists the Downloads file
// before the .tlauncher one.
TEST(ProfileScanners, BatchFiles) {
  test::TestProfile profile;
  const fs::path loader = profile.write("Downloads/kestrel-sub/loader.bat", std::string(14336, 'x'));
  profile.write("Desktop/kestrel-small.bat", std::string(100, 'x'));
  profile.write("Documents/kestrel-big.bat", std::string(20000, 'x'));
  const fs::path game = profile.write("AppData/Roaming/.tlauncher/kestrel/run.BAT", std::string(13312, 'x'));
  profile.write("AppData/Roaming/.tlauncher/kestrel/run.cmd", std::string(14000, 'x'));
  const auto hits = summary(scan_suspicious_bat_files());
  EXPECT_EQ(hits, (std::vector<std::string>{"Suspicious BAT|Размер файла|" + u8(loader),
                                            "Suspicious BAT|Размер файла|" + u8(game)}));
}

// A version jar is judged by size for its own version: 1.16.5 at 17201 KiB is reported, while
// 1.20.1 at 22490 KiB is not. The Impact folder name flags a version. Under libraries, every
// folder on the cabaletta path is reported along with the jar.
TEST(ProfileScanners, MinecraftVersionsAndLibraries) {
  test::TestProfile profile;
  const std::string mc = "AppData/Roaming/.minecraft";
  const fs::path jar = profile.write(mc + "/versions/1.16.5/1.16.5.jar", "");
  fs::resize_file(jar, 17201 * 1024);  // sparse: only its size matters
  const fs::path normal = profile.write(mc + "/versions/1.20.1/1.20.1.jar", "");
  fs::resize_file(normal, 22490 * 1024);
  profile.write(mc + "/versions/1.16.5/1.16.5.json", "{}");
  const fs::path impact = profile.make_dir(mc + "/versions/Impact 4.9");
  profile.write(mc + "/versions/launcher_profiles.txt", "");
  const fs::path baritone = profile.write(mc + "/libraries/com/cabaletta/baritone/1.0/baritone-1.0.jar", "PK");
  // Depth 7 below libraries is looked at; what lies in a depth-7 folder is not.
  const fs::path deep = profile.write(mc + "/libraries/a/b/c/d/e/f/g/cabaletta.jar", "PK");
  // One level below the depth-7 folder, so this jar is not reported.
  profile.write(mc + "/libraries/a/b/c/d/e/f/g/h/cabaletta.jar", "PK");

  const std::vector<ScanHit> hits = scan_minecraft_integrity();
  std::vector<std::string> found = summary(hits);
  // Both lists are sorted, since the walk order depends on the file system.
  std::sort(found.begin(), found.end());
  const fs::path libs = profile.home() / "AppData" / "Roaming" / ".minecraft" / "libraries";
  std::vector<std::string> expected = {
      "Impact Library Remnant|Minecraft Libraries|" + u8(libs / "com" / "cabaletta"),
      "Impact Library Remnant|Minecraft Libraries|" + u8(libs / "com" / "cabaletta" / "baritone"),
      "Impact Library Remnant|Minecraft Libraries|" + u8(libs / "com" / "cabaletta" / "baritone" / "1.0"),
      "Impact Library Remnant|Minecraft Libraries|" + u8(baritone),
      "Impact Library Remnant|Minecraft Libraries|" + u8(deep),
      "Подозрительная версия|Minecraft Versions|" + u8(impact),
      "Чит в версии|Minecraft Versions|" + u8(jar),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  for (const ScanHit& h : hits) {
    if (h.threat_name == "Чит в версии") {
      // The message gives the file size in KiB, 17201 here, against the limit of 17136.
      EXPECT_EQ(h.description, "JAR весит 17201 КБ (норма ≤17136 КБ)");
    }
  }
}

}  // namespace
}  // namespace kestrel
