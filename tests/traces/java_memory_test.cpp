// The Java memory judge over samples the tests assemble, the process-name
// rule and the rule tables.
#include "traces/java_memory.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/utf16_bytes.h"

namespace kestrel {
namespace {

using test::wide;

// Every row needs a non-empty threat name, marker and description, and no two rows may share a
// marker. std::set::insert returns false in .second for a value it already holds, so the check
// fails at the second of two equal rows.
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
  // Row 45 must be exactly twenty dollar signs. The judge cases below show that nineteen in a row
  // find nothing, while twenty give a finding.
  EXPECT_EQ(std::string(kJavaMemoryRules[45].marker), std::string(20, '$'));
  // Each DPS reference stamp must start with "20". rfind from position 0 can only match at index
  // 0, so it returns 0 when the stamp begins that way and npos otherwise.
  for (const char* stamp : kDpsReferenceMarkers) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(std::string(stamp).rfind("20", 0), 0u);
  }
}

// The whole name is compared, ignoring letter case, with java or javaw followed by the given
// suffix. With ".exe", the bare "java", "java64.exe", "javaws.exe" and a trailing ".bak" all fail.
// With an empty suffix, "java.exe", "javac" and an empty name fail.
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

// Each case gives one sample to judge_java_memory with PID 4242. Besides the findings in order,
// every hit must carry a path made from that PID, the same match type and no ban days. Its level
// must be low for DPS Reference and critical for every cheat row.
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
  // std::string(text, length) keeps embedded NULs that the plain constructor would stop at, so the
  // second sample is 34 bytes: both names, their NULs and the literal's terminator. Findings
  // follow the rule table: triggerbot is reported before stafflist although it lies later in
  // memory. The 2023 stamp is reported alone, though a 2022 stamp comes first in memory.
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
    // ASSERT rather than EXPECT: on a count mismatch the case stops before the loop indexes past
    // the end of findings.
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

// Flattens hits to "threat | description" strings, so a whole result compares in one EXPECT_EQ and
// a mismatch prints every finding.
std::vector<std::string> threats(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + " | " + h.description);
  return out;
}

// Markers held as wide text are found whether they start at an even or an odd byte, and whatever
// other units surround them. The run of single letters between NULs, the wide string missing the
// second byte of its last unit and the launcher's sign-in agent all give nothing.
TEST(JavaMemoryJudge, Utf16Text) {
  struct Case {
    const char* name;
    std::string memory;
    std::vector<std::string> findings;
  };
  const Case kCases[] = {
      {"a UTF-16 string", "\x10\x00" + wide("net.CortexClient") + std::string(4, '\0'),
       {"Cortex Client | Cortex client — cortexclient"}},
      {"at an odd address, among other wide text", "\x01" + wide("args: -JavaAgent:/x.jar "),
       {"Java Agent Inject | Java agent inject — -javaagent:"}},
      {"a stamp", wide("built 2025/05/28:23:57:12"), {"DPS Reference | DPS метка (справка, не для бана): 2025/05/28:23:57:12"}},
      {"Cyrillic around it", "\x1f\x04\x40\x04" + wide("dreampool") + "\x38\x04",
       {"DreamPoolHack | DreamPool — dreampool"}},
      {"every other letter only is not text", "c\0r\0t\0x\0l\0e\0t\0", {}},
      {"a wide string cut before its last unit", wide("stafflis") + "t", {}},
      {"a launcher's sign-in agent in wide text",
       wide("-javaagent:C:\\Users\\p\\.tlauncher\\authlib-injector-1.2.5.jar=ely.by "), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(threats(judge_java_memory(7, c.memory)), c.findings);
  }
}

// The launchers that sign players in through their own servers start the
// game with their agent; any other agent, beside it or alone, is reported.
TEST(JavaMemoryJudge, ALaunchersSignInAgentIsNoCheat) {
  // Only this one finding is checked per case; std::find ignores anything else the same memory
  // reports.
  const std::string kAgent = "Java Agent Inject | Java agent inject — -javaagent:";
  struct Case {
    const char* name;
    std::string memory;
    bool reported;
  };
  // The exemption rests on the jar's own file name, not on a folder in its path. It holds only
  // when every -javaagent: occurrence, narrow or wide, is the launcher's. A marker with nothing
  // after it is still reported.
  const Case kCases[] = {
      {"the launcher's agent", "x -javaagent:C:\\Users\\p\\authlib-injector-1.2.5.jar=ely.by -Xmx2G", false},
      {"its bare name, quoted", "\"-javaagent:authlib-injector.jar\"", false},
      {"another agent", "-javaagent:C:\\cheats\\inject.jar", true},
      {"a cheat named after the launcher's folder", "-javaagent:/home/p/authlib-injector/cheat.jar", true},
      {"the launcher's agent and another", "-javaagent:authlib-injector.jar -javaagent:/tmp/x.jar", true},
      {"another agent in wide text beside the launcher's",
       wide("-javaagent:authlib-injector.jar ") + std::string(8, '\x01') + wide("-javaagent:D:\\x.jar"), true},
      {"text cut right after the marker", "-javaagent:", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto found = threats(judge_java_memory(9, c.memory));
    EXPECT_EQ(std::find(found.begin(), found.end(), kAgent) != found.end(), c.reported);
  }
}

// The judge carries text across chunks only when the second chunk has the same region base and its
// offset equals the first's offset plus its length, as in the first case. A different base, even
// at the very next address, or an offset past a skipped 4096-byte read keeps the two halves of the
// marker apart.
TEST(JavaMemoryJudge, ReadsOfOneRegionJoinButRegionsAndGapsDoNot) {
  const std::string a = "....net/Cortex";
  const std::string b = "Client/Main....";
  struct Case {
    const char* name;
    platform::MemoryChunk first;
    platform::MemoryChunk second;
    bool found;
  };
  const Case kCases[] = {
      {"two reads in a row", {0x10000, 4096, 0, a}, {0x10000, 4096, a.size(), b}, true},
      {"two regions side by side", {0x10000, a.size(), 0, a}, {0x10000 + a.size(), 4096, 0, b}, false},
      {"a failed read between", {0x10000, 4096, 0, a}, {0x10000, 4096, a.size() + 4096, b}, false},
      {"the same offsets of another region", {0x10000, 4096, 0, a}, {0x20000, 4096, a.size(), b}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh judge per case, so no tail kept from the previous case's chunks can complete a
    // marker.
    JavaMemoryJudge judge;
    judge.feed(c.first);
    judge.feed(c.second);
    EXPECT_EQ(judge.findings(1).size(), c.found ? 1u : 0u);
  }
}

// Sizes print as bytes divided by 1048576, with one decimal: 734003200 is 700.0 MiB, and
// 1073741824 and 3221225472 are 1024.0 and 3072.0. Bytes read come first and bytes_listed goes in
// the parentheses. A set budget_cut or deadline_cut adds its own closing words.
TEST(JavaMemoryJudge, CoverageLine) {
  platform::RegionReadSummary whole;
  whole.regions_listed = 412;
  whole.regions_read = 412;
  whole.bytes_listed = 734003200;
  whole.bytes_read = 734003200;
  // cut and late start as copies, so each differs from the one before only in the fields set after
  // it.
  platform::RegionReadSummary cut = whole;
  cut.regions_read = 300;
  cut.bytes_read = 1073741824;
  cut.bytes_listed = 3221225472;
  cut.budget_cut = true;
  platform::RegionReadSummary late = cut;
  late.budget_cut = false;
  late.deadline_cut = true;
  struct Case {
    const platform::RegionReadSummary* summary;
    const char* line;
  };
  const Case kCases[] = {
      {&whole, "java memory: PID 42: read 700.0 MiB in 412 of 412 regions (700.0 MiB private), 1500 ms"},
      {&cut, "java memory: PID 42: read 1024.0 MiB in 300 of 412 regions (3072.0 MiB private), 1500 ms, cut by the "
             "byte budget"},
      {&late, "java memory: PID 42: read 1024.0 MiB in 300 of 412 regions (3072.0 MiB private), 1500 ms, cut by the "
              "time limit"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(java_memory_coverage_text(42, *c.summary, std::chrono::milliseconds(1500)), c.line);
  }
}

}  // namespace
}  // namespace kestrel
