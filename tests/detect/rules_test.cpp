// The file-name and JAR content rule tables: order, names as join keys into
// the signature catalogue, pattern form, level words, and how the tables
// answer the cases their users rely on.
#include "detect/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "detect/signatures.h"

namespace kestrel {
namespace {

// The file-name route: for each rule in order, its first pattern found in the
// lower-cased name fires it once.
std::vector<std::string> fired_by_name(const std::string& file_name) {
  // Only the file name is lower-cased here. The stored patterns are already lower-case, as
  // RowsAreWellFormed checks, and to_lower(p) keeps the search case-blind either way, so
  // "Wurst.JAR" is searched as "wurst.jar".
  const std::string lname = to_lower(file_name);
  std::vector<std::string> fired;
  for (const PatternRule& rule : file_name_rules()) {
    for (const std::string& p : rule.patterns) {
      if (lname.find(to_lower(p)) != std::string::npos) {
        fired.push_back(rule.name);
        // Stopping at the first hit fires a rule at most once per name, even when several of its
        // patterns occur. Results therefore follow table order, not the position of the match in
        // the name.
        break;
      }
    }
  }
  return fired;
}

// The JAR route: all patterns of a multi-pattern rule, or min_count
// occurrences of a single pattern.
std::vector<std::string> fired_by_content(const std::string& text) {
  std::vector<std::string> fired;
  for (const PatternRule& rule : jar_content_rules()) {
    bool fires = false;
    // With two or more patterns, every one must occur somewhere in the text. Their order and the
    // distance between them play no part.
    if (rule.patterns.size() >= 2) {
      fires = true;
      for (const std::string& p : rule.patterns) fires = fires && contains_icase(text, p);
    } else if (rule.patterns.size() == 1) {
      // A single pattern must occur at least min_count times. The tables keep min_count at 1, so
      // one occurrence is enough. A rule with no patterns never fires.
      fires = count_icase(text, rule.patterns[0]) >= rule.min_count;
    }
    if (fires) fired.push_back(rule.name);
  }
  return fired;
}

// Collects rule names in table order so a whole table can be compared as one list.
std::vector<std::string> names_of(const std::vector<PatternRule>& rules) {
  std::vector<std::string> names;
  for (const PatternRule& r : rules) names.push_back(r.name);
  return names;
}

TEST(PatternRules, TablesInOrder) {
  // Order matters because both routes report hits in table order. The name taken from
  // embedded_signatures()[129], catalogue entry 130, ties that row to the catalogue instead of
  // spelling the name out.
  EXPECT_EQ(names_of(file_name_rules()),
            (std::vector<std::string>{
                "Impact Client", "Wurst Client", "Meteor Client", "Doomsday Client", "MonoDLC", "VenusFree",
                "Matix Client", "WexSide", "Nursultan", "CapiList Inject", "Expensive", "Cortex Client", "Troxill",
                "XRay Ultimate Pack", "Francium", "Blessed Crack", "Squad Client", "Vertzah Client",
                "JAR to DLL Converter", embedded_signatures()[129].name, "MoonHack", "Feather Client", "Zeus Client",
                "NeverHook", "NightWare", "Nodus", "FuzeClient", "Shellbag Cleaner", "SimpleUnlocker"}));
  EXPECT_EQ(names_of(jar_content_rules()),
            (std::vector<std::string>{
                "AutoAttack", "Staff List", "Bushroot HB", "Doomsday Client", "MonoDLC", "Impact Client",
                "ThunderHack", "VenusFree", "WexSide", "CapiList Inject", "QuickAutoMyst", "Troxill",
                "Baritone / Fabritone", "Francium", "Blessed Crack", "Squad Client", "Vertzah Client",
                "JAR to DLL Converter", "LabyMod Hitboxes", "AutoBuy v2", embedded_signatures()[129].name,
                "DreamPoolHack", "Forge ASM Inject", "Hitbox Inject", "sjuuOiqotmus Cheat", "Media Cheat Carrier"}));
}

TEST(PatternRules, RowsAreWellFormed) {
  // Both tables must meet the same row rules, so each one is walked in place through a pointer.
  for (const auto* table : {&file_name_rules(), &jar_content_rules()}) {
    for (const PatternRule& rule : *table) {
      SCOPED_TRACE(rule.name);
      // Threat names join findings from both routes: each names a catalogue entry.
      EXPECT_NE(find_signature(rule.name), nullptr);
      EXPECT_FALSE(rule.description.empty());
      // Both routes assume min_count is 1; another value would change when single-pattern JAR
      // rules fire.
      EXPECT_EQ(rule.min_count, 1);
      EXPECT_FALSE(rule.patterns.empty());
      for (const std::string& p : rule.patterns) {
        EXPECT_FALSE(p.empty());
        EXPECT_EQ(p, to_lower(p));
      }
      // Only these two words appear in the tables; LevelWords shows how any other word would be
      // read.
      EXPECT_TRUE(rule.level == "critical" || rule.level == "high") << rule.level;
    }
  }
  for (const PatternRule& rule : file_name_rules()) EXPECT_EQ(rule.match_type, "Имя файла") << rule.name;
  for (size_t i = 0; i < jar_content_rules().size(); ++i) {
    // Only the first two JAR rows carry a different match type, so inserting a row ahead of them
    // changes which rows get it.
    EXPECT_EQ(jar_content_rules()[i].match_type, i < 2 ? "Подозрения" : "Содержимое JAR") << i;
  }
}

TEST(PatternRules, LevelWords) {
  // Matching is exact and case-sensitive. "Critical", an unknown word and the empty string all
  // fall back to high, not to critical or low.
  const std::pair<const char*, ThreatLevel> kCases[] = {
      {"critical", ThreatLevel::critical}, {"high", ThreatLevel::high}, {"medium", ThreatLevel::medium},
      {"low", ThreatLevel::low},           {"Critical", ThreatLevel::high}, {"severe", ThreatLevel::high},
      {"", ThreatLevel::high},
  };
  for (const auto& [word, level] : kCases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(rule_level(word), level);
  }
}

TEST(PatternRules, FileNames) {
  struct Case {
    const char* file_name;
    std::vector<std::string> fired;
  };
  // "impact-client.jar" fires nothing while "ImpactClient.jar" fires Impact Client, so the hyphen
  // defeats that file-name pattern. "Cortex-Matix.jar" lists Matix first because Matix sits
  // earlier in the table.
  const Case kCases[] = {
      {"Wurst.JAR", {"Wurst Client"}},
      {"my-meteor-client-v2.jar", {"Meteor Client"}},
      {"impact-client.jar", {}},
      {"ImpactClient.jar", {"Impact Client"}},
      {"Cortex-Matix.jar", {"Matix Client", "Cortex Client"}},  // several rules, table order
      {"shellbag_analyzer_cleaner.ini", {"Shellbag Cleaner"}},
      {"xray_ultimate_1.20.zip", {"XRay Ultimate Pack"}},
      {"notes.txt", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(fired_by_name(c.file_name), c.fired);
  }
}

TEST(PatternRules, JarContent) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> fired;
  };
  // Each pair shows a multi-pattern rule staying silent with one pattern and firing with both. The
  // QuickAutoMyst case shows a single-pattern rule firing on one occurrence.
  const Case kCases[] = {
      {"one of two patterns", "class AutoAttack extends Module", {}},
      {"both patterns", "AutoAttack ... Auto Attack", {"AutoAttack"}},
      {"inject manifest needs both", "Name: ExampleModsAreUs", {}},
      {"inject manifest", "ExampleModsAreUs MinecraftRendersAreUs", {"CapiList Inject"}},
      {"single pattern once", "assets/minecraft/fragment/aqua.frag", {"QuickAutoMyst"}},
      {"Baritone needs both", "baritone.api.IBaritone", {}},
      {"Baritone", "baritone.launch.LaunchTesting baritone.api.IBaritone", {"Baritone / Fabritone"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fired_by_content(c.text), c.fired);
  }
}

}  // namespace
}  // namespace kestrel
