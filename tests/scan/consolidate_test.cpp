// Filtering and consolidation of a scan's findings.
#include "scan/consolidate.h"

#include <gtest/gtest.h>

#include "detect/matcher.h"

namespace kestrel {
namespace {

// Builds a finding from a plain integer level cast straight to ThreatLevel; the cases use 0 for
// critical and 1 for high, as the pairing in SeverityFirstUnlikePickBest shows. The description
// stays empty and the optional last field unset, so cases vary only name, level, path and match
// type.
ScanHit make(const std::string& name, int level, const std::string& path, const std::string& type) {
  return ScanHit{name, static_cast<ThreatLevel>(level), path, type, "", std::nullopt};
}

// The trailing comments give each finding's score, which fits a severity part of 1000 per level
// below 4 plus match_rank: level 0 with "Имя файла" is 4000 + 70 = 4070, and level 1 with "Mod ID"
// is 3000 + 100 = 3100. Per path only the highest score survives, so HighModId loses to CritName
// on the same path, and the survivors come out by descending score.
TEST(Consolidate, OneFindingPerPathByScoreThenPathOrder) {
  const std::vector<ScanHit> in = {
      make("HighModId", 1, "C:\\a\\x.jar", "Mod ID"),        // 3100
      make("CritName", 0, "C:\\a\\x.jar", "Имя файла"),      // 4070 wins
      make("First", 1, "C:\\b\\y.jar", "Содержимое JAR"),    // 3090
      make("Second", 1, "C:\\b\\y.jar", "Содержимое JAR"),   // equal: first stays
      make("Level9", 9, "C:\\c\\z.jar", "Mod ID"),           // 100: last
      make("Low", 3, "C:\\B\\y.jar", "Mod ID"),              // case-sensitive paths: separate
  };
  // Six findings lie on four distinct paths: "C:\\b" and "C:\\B" differ because paths compare byte
  // by byte and case-sensitively, so Low is not merged into First's path.
  const auto out = filter_and_consolidate_results(in);
  ASSERT_EQ(out.size(), 4u);
  // The expected order is 4070, then 3090, then Low at level 3 (1100 under the same rule), then
  // Level9, whose level past 3 adds nothing and leaves only the rank of 100.
  EXPECT_EQ(out[0].threat_name, "CritName");
  EXPECT_EQ(out[1].threat_name, "First");
  EXPECT_EQ(out[2].threat_name, "Low");
  EXPECT_EQ(out[3].threat_name, "Level9");
  // An empty input yields an empty result rather than failing.
  EXPECT_TRUE(filter_and_consolidate_results({}).empty());
}

// Each case is a single finding, so consolidation cannot hide it, and the output size shows only
// whether the filters kept it.
TEST(Consolidate, DropsHarmlessPathsAndNoisyCombinations) {
  struct Case {
    const char* name;
    ScanHit hit;
    bool kept;
  };
  // The path filters match in any case ("A.LOG", "Iris"), and the Staff List rule depends on both
  // the match type and a mods folder. The whitelist and the "iris" rule drop name-based findings
  // but let findings from inside the archive (JAR content, Mod ID) through.
  const Case kCases[] = {
      {"log folder", make("X", 0, "C:\\Users\\x\\AppData\\Roaming\\.minecraft\\logs\\latest.log", "Текст"), false},
      {"LOG ending", make("X", 0, "C:\\x\\A.LOG", "Текст"), false},
      {"iris anywhere", make("X", 0, "C:\\Users\\Iris\\cheat.jar", "Имя файла"), false},
      {"library folder", make("X", 0, "C:\\m\\libraries\\a.jar", "Имя файла"), false},
      {"client.jar", make("X", 0, "C:\\m\\versions\\client.jar", "Имя файла"), false},
      {"staff list text", make("Staff List", 1, "C:\\mods\\x.jar", "Текст/память"), false},
      {"staff list suspicion outside mods", make("Staff List", 1, "C:\\Downloads\\x.jar", "Подозрения"), false},
      {"staff list suspicion in mods", make("Staff List", 1, "C:\\mods\\x.jar", "Подозрения"), true},
      {"ordinary", make("X", 0, "C:\\Downloads\\x.jar", "Имя файла"), true},
      // What a JAR holds counts whatever it or its folders are called.
      {"whitelisted name", make("X", 0, "C:\\mods\\sodium-extra.jar", "Имя файла"), false},
      {"content of a whitelisted name", make("X", 0, "C:\\mods\\sodium-extra.jar", "Содержимое JAR"), true},
      {"mod id of a whitelisted name", make("X", 0, "C:\\mods\\sodium-extra.jar", "Mod ID"), true},
      {"content below Iris", make("X", 0, "C:\\Users\\Iris\\cheat.jar", "Содержимое JAR"), true},
      {"suspicions of a whitelisted name", make("X", 0, "C:\\mods\\sodium-extra.jar", "Подозрения"), false},
  };
  for (const auto& c : kCases) {
    // SCOPED_TRACE labels a failure with the case name, since the loop body is the same for every
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_and_consolidate_results({c.hit}).size(), c.kept ? 1u : 0u);
  }
}

// Whitelisting looks at the file's own name, in any case ("SODIUM", "Vision"). Some names count
// anywhere (sodium, mantle), others only inside a mods folder (vision, the forge pairs). Some need
// more than the bare name: "jei-1.20.jar" passes but "jei.jar" does not.
TEST(Consolidate, WhitelistedModPaths) {
  struct Case {
    const char* path;
    bool whitelisted;
  };
  const Case kCases[] = {
      {"C:\\mc\\mods\\forge-1.20.1-minecraftforge.jar", true},
      {"C:\\mc\\mods\\vision-2.1.jar", true},
      {"C:\\mc\\mods\\forge-client.jar", false},
      {"C:\\Downloads\\vision-2.1.jar", false},
      {"/home/u/mods/vision_3.jar", true},
      {"C:\\x\\SODIUM-fabric.jar", true},
      {"/home/u/mods/sodium-extra-0.5.jar", true},
      // The file's own name only: folders say nothing about the files in them.
      {"C:\\Users\\neatguy\\Downloads\\cheat.jar", false},
      {"C:\\Games\\Minimap Pack\\wurst.jar", false},
      {"/home/iris/.minecraft/mods/cheat.jar", false},
      {"C:\\Users\\x\\sodium\\mods\\vision.jar", false},
      {"C:\\mc\\mods\\creativecoreinject-1.0.jar", false},
      {"C:\\x\\jei-1.20.jar", true},
      {"C:\\x\\jei.jar", false},
      {"C:\\x\\mantle.jar", true},
      {"C:\\Downloads\\wurst.jar", false},
      {"C:\\mc\\mods\\Vision-X.jar", true},
      {"C:\\mc\\mods\\forge-1.20-MinecraftForge-universal.jar", true},
      {"C:\\mc\\Forge-1.20\\minecraftforge.jar", false},  // not in a mods folder
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_whitelisted_mod_path(c.path), c.whitelisted);
  }
}

// A path counts as a log when one of its folders is "logs" in any case, or when the file ends in
// ".log" or ".log.gz" in any case. "blogs" and "logs.txt" show that partial names do not count,
// "a.log.txt" that ".log" must be the ending, and the empty path is no log.
TEST(Consolidate, LogPaths) {
  struct Case {
    const char* path;
    bool log;
  };
  const Case kCases[] = {
      {"C:\\Users\\x\\AppData\\Roaming\\.minecraft\\logs\\latest.log", true},
      {"C:\\mc\\Logs\\debug.txt", true},
      {"/home/u/.minecraft/logs/2024.gz", true},
      {"C:\\x\\CRASH.LOG", true},
      {"C:\\x\\latest.log.gz", true},
      {"C:\\x\\logs.txt", false},
      {"C:\\blogs\\x.txt", false},
      {"C:\\x\\a.log.txt", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_log_path(c.path), c.log);
  }
}

// Types are looked up as exact, case-sensitive strings: "mod id" and "Mod ID " with a trailing
// space fall to the default 10, as do unknown types and the empty string.
TEST(Consolidate, MatchRanks) {
  const std::pair<const char*, unsigned> kCases[] = {
      {"Mod ID", 100},          {"Fingerprint", 95}, {"Inject", 94},     {"SHA-256 хеш", 93},
      {"Содержимое JAR", 90},   {"Имя файла", 70},   {"JAR файл", 65},   {"Подозрения", 55},
      {"Текст/память", 40},     {"Ключевое слово", 20},
      {"mod id", 10},           {"Mod ID ", 10},     {"RegScanner", 10}, {"", 10},
  };
  for (const auto& [type, rank] : kCases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(match_rank(type), rank);
  }
}

// Consolidation ranks severity first and the kind of evidence second; the
// matcher's pick_best does the opposite. The same two findings show both.
TEST(Consolidate, SeverityFirstUnlikePickBest) {
  // Only name and level are set on the signatures; pick_best is checked by pointer identity, so
  // these objects must outlive the call.
  CheatSignature critical_sig;
  critical_sig.name = "Critical";
  critical_sig.level = ThreatLevel::critical;
  CheatSignature high_sig;
  high_sig.name = "High";
  high_sig.level = ThreatLevel::high;
  const std::string path = "C:\\Downloads\\x.jar";

  // By the consolidation score the critical file-name finding (4000 + 70 = 4070) outweighs the
  // high Mod ID finding (3000 + 100 = 3100).
  const auto kept = filter_and_consolidate_results(
      {make("Critical", 0, path, "Имя файла"), make("High", 1, path, "Mod ID")});  // 4070 against 3100
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].threat_name, "Critical");

  const SignatureMatcher matcher;
  // The pick_best figures fit rank times ten plus a small severity part: 70 × 10 + 4 = 704 for the
  // critical file-name match and 100 × 10 + 3 = 1003 for the high Mod ID match, so there the
  // stronger evidence wins.
  const MatchList matches = {{&critical_sig, "Имя файла"}, {&high_sig, "Mod ID"}};  // 704 against 1003
  EXPECT_EQ(matcher.pick_best(path, matches), &high_sig);
}

// All four level-0 "Имя файла" findings score 4070, so their order comes from comparing path bytes
// as unsigned values. 'Z' (0x5A) sorts before 'b' (0x62), a path that is a prefix of another comes
// first, and the UTF-8 lead byte 0xD0 sorts after all ASCII.
TEST(Consolidate, EqualScoresSortByPathBytes) {
  const std::vector<ScanHit> in = {
      make("A", 0, "C:\\x\\\xd0\xaf.jar", "Имя файла"),  // UTF-8 after ASCII
      make("B", 0, "C:\\x\\b.jar.zip", "Имя файла"),
      make("C", 0, "C:\\x\\b.jar", "Имя файла"),           // a prefix comes first
      make("D", 0, "C:\\x\\Z.jar", "Имя файла"),           // capitals before small letters
      make("E", 1, "C:\\x\\a.jar", "Mod ID"),              // lower score: last
      make("F", 4, "C:\\x\\0.jar", "Mod ID"),              // level 4: the rank alone (100)
  };
  const auto out = filter_and_consolidate_results(in);
  std::vector<std::string> order;
  for (const ScanHit& h : out) order.push_back(h.threat_name);
  // E scores 3100, and F at level 4 scores only its rank of 100, so both follow the tied group.
  EXPECT_EQ(order, (std::vector<std::string>{"D", "C", "B", "A", "E", "F"}));
}

// The rule needs the threat name to be exactly "Staff List", so "Staff Lists" passes untouched. It
// accepts a suspicion only under a whole folder named mods, in any case and with either separator,
// so "modsx" fails. Text matches are dropped even inside mods, and other match types are kept
// outside it.
TEST(Consolidate, StaffListFilterFollowsTheMatchType) {
  struct Case {
    const char* name;
    ScanHit hit;
    bool kept;
  };
  const Case kCases[] = {
      {"suspicion in MODS", make("Staff List", 1, "C:\\MC\\MODS\\x.jar", "Подозрения"), true},
      {"suspicion in /mods/", make("Staff List", 1, "/home/u/mods/x.jar", "Подозрения"), true},
      {"suspicion in modsx", make("Staff List", 1, "C:\\modsx\\x.jar", "Подозрения"), false},
      {"text in mods", make("Staff List", 1, "/home/u/mods/x.jar", "Текст/память"), false},
      {"marker outside mods", make("Staff List", 1, "C:\\Downloads\\x.jar", "Содержимое JAR"), true},
      {"other threat", make("Staff Lists", 1, "C:\\Downloads\\x.jar", "Текст/память"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_and_consolidate_results({c.hit}).size(), c.kept ? 1u : 0u);
  }
}

// The setup-log and libraries checks report paths that the path filters
// would always drop; their own findings pass the filters, everything else on
// the same paths does not, and scores and one finding per path still hold.
TEST(Consolidate, SetupLogAndLibraryFindingsPassThePathFilters) {
  // The path filters would drop both paths: the log by its ".log" ending, the library path by its
  // libraries folder and by containing "iris".
  const std::string log = "C:\\Windows\\INF\\setupapi.dev.log";
  const std::string lib = "C:\\Users\\iris\\AppData\\Roaming\\.minecraft\\libraries\\com\\cabaletta\\x.jar";
  struct Case {
    const char* name;
    std::vector<ScanHit> in;
    std::vector<std::string> kept;  // threat names, in output order
  };
  // The last case's order fits the score rule with unlisted types at rank 10: Impact at level 1
  // scores 3010, X at level 2 with "Имя файла" 2070, and USB Bypass at level 2 with "USB SetupAPI"
  // 2010.
  const Case kCases[] = {
      {"setup log", {make("USB Bypass", 2, log, "USB SetupAPI")}, {"USB Bypass"}},
      {"libraries, below a whitelisted name", {make("Impact Library Remnant", 1, lib, "Minecraft Libraries")},
       {"Impact Library Remnant"}},
      {"a log path of another kind", {make("USB Bypass", 2, log, "USB History")}, {}},
      {"a library path of another kind", {make("Baritone", 0, lib, "Имя файла")}, {}},
      {"one per path, the first of equal scores",
       {make("First", 1, lib, "Minecraft Libraries"), make("Second", 1, lib, "Minecraft Libraries")}, {"First"}},
      {"one per path, the higher score",
       {make("Medium", 2, log, "USB SetupAPI"), make("Critical", 0, log, "USB SetupAPI")}, {"Critical"}},
      {"ordered by score with the rest",
       {make("USB Bypass", 2, log, "USB SetupAPI"), make("Impact Library Remnant", 1, lib, "Minecraft Libraries"),
        make("X", 2, "C:\\Downloads\\x.jar", "Имя файла")},
       {"Impact Library Remnant", "X", "USB Bypass"}},
  };
  // Only the "USB SetupAPI" and "Minecraft Libraries" match types pass on these paths; the same
  // paths with another type are dropped, so the exemption follows the match type.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kept;
    for (const ScanHit& h : filter_and_consolidate_results(c.in)) kept.push_back(h.threat_name);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace kestrel
