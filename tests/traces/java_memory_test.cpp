// The Java memory judge over samples the tests assemble, the process-name
// rule and the rule tables.
#include "traces/java_memory.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace kestrel {
namespace {

TEST(JavaMemoryRules, TablesAreWellFormed) {
  std::set<std::string> markers;
  for (const JavaMemoryRule& rule : kJavaMemoryRules) {
    SCOPED_TRACE(rule.marker);
    EXPECT_NE(std::string(rule.threat_name), "");
    EXPECT_NE(std::string(rule.marker), "");
    EXPECT_NE(std::string(rule.description), "");
    EXPECT_EQ(to_lower(rule.marker), rule.marker) << "markers are searched in lower-cased memory";
    EXPECT_TRUE(markers.insert(rule.marker).second) << "duplicate marker";
  }
  // The rows whose punctuation is easy to get wrong in source.
  EXPECT_EQ(std::string(kJavaMemoryRules[11].marker), "r|~}xnpo>]_^'@ba");
  EXPECT_EQ(std::string(kJavaMemoryRules[12].marker), "wyx-gih>rssk{||[");
  EXPECT_EQ(std::string(kJavaMemoryRules[13].marker), "<j\\i^hmlp*$!7-*(");
  EXPECT_EQ(std::string(kJavaMemoryRules[14].marker), "?9=?)\\xrbtixj^ewkwys");
  EXPECT_EQ(std::string(kJavaMemoryRules[45].marker), std::string(20, '$'));
  for (const char* stamp : kDpsReferenceMarkers) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(std::string(stamp).rfind("20", 0), 0u);
  }
}

TEST(JavaMemoryRules, JavaProcessNames) {
  struct Case {
    const char* name;
    const char* suffix;
    bool java;
  };
  const Case kCases[] = {
      {"java.exe", ".exe", true},     {"javaw.exe", ".exe", true},   {"JAVAW.EXE", ".exe", true},
      {"Java.Exe", ".exe", true},     {"java64.exe", ".exe", false}, {"javaws.exe", ".exe", false},
      {"java", ".exe", false},        {"javaw.exe.bak", ".exe", false},
      {"java", "", true},             {"javaw", "", true},           {"java.exe", "", false},
      {"javac", "", false},           {"jspawnhelper", "", false},   {"", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " / '" + c.suffix + "'");
    EXPECT_EQ(is_java_process_name(c.name, c.suffix), c.java);
  }
}

TEST(JavaMemoryJudge, FindingsOfOneSample) {
  struct Expected {
    const char* threat_name;
    const char* description;
  };
  struct Case {
    const char* name;
    std::string sample;
    std::vector<Expected> findings;
  };
  const Case kCases[] = {
      {"empty sample", "", {}},
      {"ordinary JVM text", std::string("java/lang/String\0sun/misc/Unsafe\0", 34), {}},
      {"letter case in memory is ignored",
       std::string("\x01\x02", 2) + "net.CortexClient.Main" + std::string("\0", 1),
       {{"Cortex Client", "Cortex client — cortexclient"}}},
      {"two rows of one cheat give two findings",
       "-JavaAgent:/tmp/a.jar\nPremain-Class: a.B\n",
       {{"Java Agent Inject", "Java agent inject — -javaagent:"},
        {"Java Agent Inject", "Premain-Class agent — premain-class"}}},
      {"rows report in table order, not memory order",
       "stafflist .. triggerbot",
       {{"DreamPoolHack", "DreamPool TriggerBOT — triggerbot"}, {"Staff List", "Staff List — stafflist"}}},
      {"markers with backslashes and bars",
       "xx<J\\I^HMLP*$!7-*(yy r|~}xnpo>]_^'@ba",
       {{"Troxill", "Troxill Legit — r|~}xnpo>]_^'@ba"}, {"Troxill", "Troxill Legit — <j\\i^hmlp*$!7-*("}}},
      {"nineteen dollar signs are not the disguise", std::string(19, '$'), {}},
      {"twenty are", "a" + std::string(20, '$') + "b",
       {{"Hitbox Inject", "Hitbox $ disguise — $$$$$$$$$$$$$$$$$$$$"}}},
      {"a marker across the join of two chunks still counts", "...CvOAhgmhAix" "PvZnFDRN...",
       {{"Doomsday Client", "Doomsday fingerprint CvOAhgmhAixPvZnFDRN — cvoahgmhaixpvznfdrn"}}},
      {"only the first DPS stamp of the table, however many occur",
       "build 2022/06/07:07:45:55 and 2023/07/03:22:01:11",
       {{"DPS Reference", "DPS метка (справка, не для бана): 2023/07/03:22:01:11"}}},
      {"the stamp without seconds", "at 2024/05/02:22:48 built",
       {{"DPS Reference", "DPS метка (справка, не для бана): 2024/05/02:22:48"}}},
      {"cheat rows come before the DPS stamp", "2076/05/18:04:53:15 blessedcrack",
       {{"Blessed Crack", "Blessed crack — blessedcrack"},
        {"DPS Reference", "DPS метка (справка, не для бана): 2076/05/18:04:53:15"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScanHit> hits = judge_java_memory(4242, c.sample);
    ASSERT_EQ(hits.size(), c.findings.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(hits[i].threat_name, c.findings[i].threat_name);
      EXPECT_EQ(hits[i].description, c.findings[i].description);
      EXPECT_EQ(hits[i].path, "Java PID 4242");
      EXPECT_EQ(hits[i].match_type, "Java runtime");
      EXPECT_EQ(hits[i].level, hits[i].threat_name == "DPS Reference" ? ThreatLevel::low : ThreatLevel::critical);
      EXPECT_FALSE(hits[i].ban_days.has_value());
    }
  }
}

}  // namespace
}  // namespace kestrel
