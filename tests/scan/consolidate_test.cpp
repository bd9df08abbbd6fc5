// Filtering and consolidation of a scan's findings.
#include "scan/consolidate.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

ScanHit make(const std::string& name, int level, const std::string& path, const std::string& type) {
  return ScanHit{name, static_cast<ThreatLevel>(level), path, type, "", std::nullopt};
}

TEST(Consolidate, OneFindingPerPathByScoreThenPathOrder) {
  const std::vector<ScanHit> in = {
      make("HighModId", 1, "C:\\a\\x.jar", "Mod ID"),        // 3100
      make("CritName", 0, "C:\\a\\x.jar", "Имя файла"),      // 4070 wins
      make("First", 1, "C:\\b\\y.jar", "Содержимое JAR"),    // 3090
      make("Second", 1, "C:\\b\\y.jar", "Содержимое JAR"),   // equal: first stays
      make("Level9", 9, "C:\\c\\z.jar", "Mod ID"),           // 100: last
      make("Low", 3, "C:\\B\\y.jar", "Mod ID"),              // case-sensitive paths: separate
  };
  const auto out = filter_and_consolidate_results(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].threat_name, "CritName");
  EXPECT_EQ(out[1].threat_name, "First");
  EXPECT_EQ(out[2].threat_name, "Low");
  EXPECT_EQ(out[3].threat_name, "Level9");
  EXPECT_TRUE(filter_and_consolidate_results({}).empty());
}

TEST(Consolidate, DropsHarmlessPathsAndNoisyCombinations) {
  struct Case {
    const char* name;
    ScanHit hit;
    bool kept;
  };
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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_and_consolidate_results({c.hit}).size(), c.kept ? 1u : 0u);
  }
}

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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_whitelisted_mod_path(c.path), c.whitelisted);
  }
}

}  // namespace
}  // namespace kestrel
