// The JAR detectors: the hand-written detectors and counted markers on
// records the tests fill, the choice of one finding among matches, and
// analyze_jar_file's order of tests on JAR files the tests write.
#include "analyze/jar_detectors.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using test::deflated;
using test::stored;

// Builds a scan record with only the fields the detectors read. The file name is always "x.jar"
// whatever `path` says, so cases that differ only in `path` (the journeymap and [capilist] rows
// below) show the detectors judging the path itself.
JarScanData record(std::vector<std::string> entries, std::string manifest = {}, std::string json = {},
                   std::string blob = {}, std::string path = "C:\\Users\\p\\mods\\x.jar") {
  JarScanData d;
  d.path = std::move(path);
  d.file_name = "x.jar";
  d.entries = std::move(entries);
  d.manifest = std::move(manifest);
  d.json_text = std::move(json);
  d.blob = std::move(blob);
  return d;
}

// Keeps the hits in their given order, so the tables below also check the order in which findings
// come out.
std::vector<std::string> described(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + " | " + h.match_type + " | " + h.description);
  return out;
}

// Runs the hand-written detectors on one record and checks that every hit is critical, carries the
// record's path and has no ban length. The tables then need to compare only the text.
std::vector<std::string> specialized(const JarScanData& d) {
  std::vector<ScanHit> hits;
  run_specialized_jar_detectors(d, hits);
  for (const ScanHit& h : hits) {
    EXPECT_EQ(h.level, ThreatLevel::critical);
    EXPECT_EQ(h.path, d.path);
    EXPECT_FALSE(h.ban_days.has_value());
  }
  return described(hits);
}

// The header lines are lower-cased and end in CRLF, the form these detector tests use throughout.
// The agent header alone gives nothing; it needs a mod id, net/java classes or addon files beside
// it.
TEST(JarDetectors, JavaAgentClient) {
  const std::string agent = "premain-class: net.java.agent\r\ncan-retransform-classes: true\r\n";
  struct Case {
    const char* name;
    JarScanData data;
    const char* description;  // empty: no finding
  };
  // The last row differs from the third only by a second space after the colon. That shows the id
  // is matched as exact text, not as parsed JSON.
  const Case kCases[] = {
      {"developer in metadata", record({}, "", "{\"authors\":[\"doomsday_dev\"]}\n"), "Doomsday addon (doomsdaydev.invalid)"},
      {"name in metadata", record({}, "", "{\"name\":\"doomsday\"}\n"), "Doomsday metadata"},
      {"agent with mod_d and id dd", record({"a/mod_d.class"}, agent, "{\"id\": \"dd\"}\n"),
       "Doomsday Java Agent (mod id dd)"},
      {"agent with net/java classes", record({"net/java/a.class"}, agent, "{\"main\":\"net.java.x\"}\n"),
       "Doomsday inject (Premain-Class net.java)"},
      {"structure", record({"mod_d.class", "addon3.json", "addon4.json"}, "", "{\"id\":\"dd\",\"e\":\"net.java\"}\n"),
       "Doomsday structure (dd + addon modules)"},
      {"addon modules", record({"mod_d.class", "x/addon3.json", "x/addon4.json"}, "", "net.java\n"),
       "Doomsday addon modules (net.java)"},
      {"fingerprint in a name", record({"cvoahgmhaixpvznfdrn/a.class"}), "Doomsday fingerprint CvOAhgmhAixPvZnFDRN"},
      {"agent alone", record({"net/java/a.class"}, agent), ""},
      {"id with two spaces", record({"a/mod_d.class"}, agent, "{\"id\":  \"dd\"}\n"), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto found = specialized(c.data);
    // An empty description means no finding. Otherwise exactly one finding is required, so two
    // detectors firing on one record would fail the case.
    if (*c.description == '\0') {
      EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
    } else {
      ASSERT_EQ(found.size(), 1u) << testing::PrintToString(found);
      EXPECT_EQ(found[0], std::string("Doomsday Client | Fingerprint | ") + c.description);
    }
  }
}

// Each case lists every specialized finding in order. A second detector firing on the same record
// would break the equality.
TEST(JarDetectors, ObfuscatedClientAndInjects) {
  struct Case {
    const char* name;
    JarScanData data;
    std::vector<std::string> found;
  };
  // The fragment rows put the line at three .frag entries; the third is written ".FRAG", so the
  // extension is compared without case. Two fragments give nothing even with the mixin tweaker in
  // the manifest.
  const Case kCases[] = {
      {"client class", record({"monodev/monodlc/client/nightdlc.class", "monodev/monodlc/a.class"}),
       {"MonoDLC | Fingerprint | NightDLC main class"}},
      {"package only", record({"monodev/monodlc/util/x.class"}), {"MonoDLC | Fingerprint | monodev.monodlc package"}},
      {"launcher", record({"dev/monodlc/launcher/main.class"}), {"MonoDLC | Fingerprint | MonoDLC launcher"}},
      // Paths are tried before markers: the ThunderHack classes win over "troxill" in the blob.
      {"paths first", record({"thunder/hack/main.class"}, "", "", "...Troxill..."),
       {"ThunderHack | Inject | ThunderHack client"}},
      {"blob marker", record({"a.class"}, "", "", "xx NekoClient xx"), {"CapiList Inject | Fingerprint | NekoClient"}},
      {"marker in the manifest", record({"a.class"}, "x-author: blessedcrack\r\n"),
       {"Blessed Crack | Fingerprint | Blessed crack"}},
      {"twenty dollars", record({"a.class"}, "", "", std::string(20, '$')),
       {"Hitbox Inject | Fingerprint | Xaero $ disguise"}},
      {"vertzah", record({"a.class"}, "", "", "Vertzah hitbox: 1 reach: 2"),
       {"Vertzah Client | Fingerprint | Vertzah Hitbox/Reach"}},
      {"shader fragments",
       record({"assets/minecraft/fragment/a.frag", "assets/minecraft/fragment/b.frag", "assets/minecraft/fragment/c.FRAG"},
              "tweakclass: org.spongepowered.asm.launch.mixintweaker\r\n"),
       {"QuickAutoMyst | Inject | Mixin + shader fragments"}},
      {"two fragments", record({"assets/minecraft/fragment/a.frag", "assets/minecraft/fragment/b.frag"}, "mixintweaker"),
       {}},
      {"nothing", record({"com/example/a.class"}, "manifest-version: 1.0", "{\"id\":\"example\"}", "plain"), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(specialized(c.data), c.found);
  }
}

// Other detectors may also fire on these records. Only findings whose text starts with "Java Agent
// Inject" are compared, so those others do not disturb the cases.
TEST(JarDetectors, GameAgent) {
  const std::string kAgent = "manifest-version: 1.0\r\npremain-class: com.x.agent\r\n";
  const std::string kFound =
      "Java Agent Inject | Inject | Java agent that rewrites the game's classes (Premain-Class / Agent-Class)";
  struct Case {
    const char* name;
    JarScanData data;
    std::vector<std::string> expected;
  };
  // An agent header is reported only with a tie to the game: game classes among the entries, the
  // game's or a loader's name in the blob, or a fabric.mod.json, which gets its own description.
  // Agent classes under the two library packages give nothing, and "x-premain-class" shows the
  // header must start its own line.
  const Case kCases[] = {
      {"a library's agent", record({"net/bytebuddy/agent/installer.class"}, kAgent), {}},
      {"a library's self-attaching agent",
       record({"org/aspectj/weaver/loadtime/agent.class"}, "manifest-version: 1.0\r\nagent-class: a.b\r\n"), {}},
      {"an agent beside the game's classes", record({"net/minecraft/client/x.class", "com/x/agent.class"}, kAgent),
       {kFound}},
      {"an agent whose classes name the game",
       record({"com/x/agent.class"}, kAgent, {}, "\x1dnet/minecraft/client/Minecraft"), {kFound}},
      {"a launcher agent naming a mod loader",
       record({"com/x/agent.class"}, "launcher-agent-class: com.x.agent\r\n", {}, "Lnet/fabricmc/loader/api/x;"),
       {kFound}},
      {"an agent that is a mod as well", record({"fabric.mod.json", "com/x/agent.class"}, kAgent),
       {"Java Agent Inject | Inject | Java agent in a mod (Premain-Class / Agent-Class)"}},
      {"the header only inside another line", record({"net/minecraft/x.class"}, "x-premain-class: y\r\n"), {}},
      {"the game without an agent", record({"net/minecraft/client/x.class"}, "main-class: a\r\n"), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // Filters by prefix on the described text, so a change to a threat name here would silently
    // empty `got`.
    for (const std::string& h : specialized(c.data)) {
      if (h.starts_with("Java Agent Inject")) got.push_back(h);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(JarDetectors, ObfuscatedRootClasses) {
  const std::string manifest = "manifest-version: 1.0\r\nmain: examplemodsareus\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string manifest;
    bool fires;
  };
  const Case kCases[] = {
      {"5 classes, 3 obfuscated", {"il1.class", "li.class", "iil.class", "a.class", "b.class"}, manifest, true},
      {"5 classes, 2 obfuscated", {"il1.class", "li.class", "c.class", "a.class", "b.class"}, manifest, false},
      {"one folder deep counts", {"x/il1.class", "x/li.class", "x/iil.class", "a.class", "b.class"}, manifest, true},
      {"two folders deep does not", {"x/y/il1.class", "x/y/li.class", "x/y/iil.class", "a.class", "b.class"}, manifest,
       false},
      {"8 classes, 4 obfuscated", {"i.class", "l.class", "1.class", "il.class", "a.class", "b.class", "c.class", "d.class"},
       manifest, true},
      {"8 classes, 3 obfuscated", {"i.class", "l.class", "1.class", "e.class", "a.class", "b.class", "c.class", "d.class"},
       manifest, false},
      {"without the manifest marker", {"il1.class", "li.class", "iil.class", "a.class", "b.class"}, "x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto found = specialized(record(c.entries, c.manifest));
    if (c.fires) {
      EXPECT_EQ(found, std::vector<std::string>{"CapiList Inject | Inject | Obfuscated root classes (examplemod inject)"});
    } else {
      EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
    }
  }
  // Adding "clowdy" to the firing manifest yields a single, different finding. The ClowdyLite
  // description replaces the examplemod one rather than joining it.
  EXPECT_EQ(specialized(record({"il1.class", "li.class", "iil.class", "a.class", "b.class"}, manifest + "clowdy")),
            std::vector<std::string>{"CapiList Inject | Inject | ClowdyLite obfuscated inject"});
}

// Markers are counted without case, and some need several hits before they fire: stafflist needs
// three. A count above one is appended as "(xN)".
TEST(JarDetectors, CountedMarkers) {
  struct Case {
    const char* name;
    std::string path;
    std::string blob;
    std::vector<std::string> found;
  };
  // In "two rows" triggerbot comes first in the blob yet its finding is second, so findings follow
  // the detectors' own order, not their place in the text. A well-known mod's path silences the
  // markers; the [capilist] tag lifts that for journeymap but not for sodium.
  const Case kCases[] = {
      {"stafflist twice", "C:\\mods\\a.jar", "StaffList stafflist", {}},
      {"stafflist three times", "C:\\mods\\a.jar", "stafflist StaffList STAFFLIST",
       {"Staff List | Подозрения | Staff List (детект стаффа) (x3)"}},
      {"autoattack once", "C:\\mods\\a.jar", "AutoAttack", {"AutoAttack | Подозрения | Auto Attack в bytecode"}},
      {"two rows", "C:\\mods\\a.jar", "triggerbot x/mo/c triggerbot",
       {"Squad Client | Подозрения | x/mo/c marker", "DreamPoolHack | Подозрения | TriggerBOT marker (x2)"}},
      {"a legitimate mod", "C:\\mods\\journeymap-5.jar", "autoattack", {}},
      {"a legitimate mod marked [capilist]", "C:\\mods\\[capilist]journeymap.jar", "autoattack",
       {"AutoAttack | Подозрения | Auto Attack в bytecode"}},
      {"sodium and [capilist]: the skip list", "C:\\mods\\[CapiList]sodium.jar", "autoattack", {}},
      {"hitbox heuristic", "C:\\mods\\[CapiList]x.jar", std::string(12 * 14, ' ') + [] {
         // Twelve boxes after 168 spaces of padding. Together with the eleven-box case below it
         // sets the threshold at twelve.
         std::string s;
         for (int i = 0; i < 12; ++i) s += "AxisAlignedBB ";
         return s;
       }(),
       {"Hitbox Inject | Подозрения | AxisAlignedBB x12 (CapiList)"}},
      {"hitbox heuristic with render event", "C:\\mods\\[capilist]x.jar", [] {
         // With RenderPlayerEvent in the blob the description names the event instead of the
         // CapiList tag. The count goes up to 20 so the "x20" in the text is checked.
         std::string s = "RenderPlayerEvent ";
         for (int i = 0; i < 20; ++i) s += "axisalignedbb ";
         return s;
       }(),
       {"Hitbox Inject | Подозрения | AxisAlignedBB x20 + RenderPlayerEvent"}},
      {"eleven boxes", "C:\\mods\\[capilist]x.jar", [] {
         // One box short of the twelve that fired above, so no finding is expected.
         std::string s;
         for (int i = 0; i < 11; ++i) s += "axisalignedbb ";
         return s;
       }(),
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ScanHit> hits;
    // Only the blob and the path vary here; entries, manifest and JSON stay empty, so these
    // findings come from the counted markers alone.
    run_class_string_detectors(record({}, "", "", c.blob, c.path), hits);
    EXPECT_EQ(described(hits), c.found);
  }
}

// A higher threat level wins first; at equal level JAR content beats a file-name match. Ties keep
// the earlier match, and a path under "libraries" drops even a critical match.
TEST(JarDetectors, ApplyMatcherHitsPrefersSeverityThenEvidence) {
  const SignatureMatcher matcher;
  const CheatSignature* wurst = find_signature("Wurst Client");   // critical
  const CheatSignature* elytra = find_signature("ElytraSwap");    // high
  // The table below dereferences both pointers, so the catalogue must hold both names before any
  // case runs.
  ASSERT_TRUE(wurst && elytra);
  struct Case {
    const char* name;
    MatchList matches;
    std::string path;
    std::string expected;  // "threat / type", or empty for none
  };
  const Case kCases[] = {
      {"equal level: JAR content over file name",
       {{wurst, std::string(kMatchFileName)}, {wurst, std::string(kMatchJarContent)}}, "C:\\m\\a.jar",
       "Wurst Client / Содержимое JAR"},
      {"critical file name over high mod id",
       {{elytra, std::string(kMatchModId)}, {wurst, std::string(kMatchFileName)}}, "C:\\m\\a.jar",
       "Wurst Client / Имя файла"},
      {"ties keep the first", {{elytra, std::string(kMatchFileName)}, {elytra, std::string(kMatchFileName)}},
       "C:\\m\\a.jar", "ElytraSwap / Имя файла"},
      {"false-positive path", {{wurst, std::string(kMatchFileName)}}, "C:\\x\\libraries\\a.jar", ""},
      {"nothing matched", {}, "C:\\m\\a.jar", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ScanHit> hits;
    apply_matcher_hits(matcher, c.path, c.matches, hits);
    if (c.expected.empty()) {
      EXPECT_TRUE(hits.empty());
    } else {
      // Exactly one hit is kept from each match list, and it carries the path passed in, not a
      // path taken from the signature.
      ASSERT_EQ(hits.size(), 1u);
      EXPECT_EQ(hits[0].threat_name + " / " + hits[0].match_type, c.expected);
      EXPECT_EQ(hits[0].path, c.path);
    }
  }
}

// Writes the bytes at a relative path inside a fresh temp folder and returns the findings as text.
// Folder names such as mods, libraries or Users therefore reach analyze_jar_file as part of a real
// path.
class AnalyzeJar : public ::testing::Test {
 protected:
  std::vector<std::string> analyze(const std::string& rel, const std::string& bytes, bool* read = nullptr) {
    // make_preferred turns the '/' of the relative path into the platform's separator, so the path
    // reads as the scanner would find it on disk.
    const fs::path file = (dir_.path() / platform::utf8_to_path(rel)).make_preferred();
    test::write_file(file, bytes);
    std::vector<ScanHit> hits;
    const bool ok = analyze_jar_file(file, hits);
    if (read != nullptr) *read = ok;
    return described(hits);
  }
  test::TempDir dir_;
};

// Prefix match via rfind at position 0. An empty `start` matches any finding, so {""} in an
// `absent` list demands that there be no findings at all.
bool has(const std::vector<std::string>& found, const std::string& start) {
  return std::any_of(found.begin(), found.end(), [&](const std::string& f) { return f.rfind(start, 0) == 0; });
}

// One cheat JAR under an innocent name must produce three kinds of finding: the specialized
// detector, a counted marker and a content rule of the catalogue. All three tests therefore run on
// one JAR.
TEST_F(AnalyzeJar, RunsEveryTestOnACheatJar) {
  const std::string jar = test::build_zip({
      deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"),
      deflated("thunder/hack/Main.class", "\xCA\xFE\xBA\xBE thunder/hack/Main AutoAttack"),
      stored("fabric.mod.json", "{\"id\":\"elytraswap\"}"),
  });
  bool read = false;
  const auto found = analyze("mods/innocent.jar", jar, &read);
  EXPECT_TRUE(read);
  EXPECT_TRUE(has(found, "ThunderHack | Inject | ThunderHack client")) << testing::PrintToString(found);
  EXPECT_TRUE(has(found, "AutoAttack | Подозрения")) << testing::PrintToString(found);
  EXPECT_TRUE(has(found, "ThunderHack | Содержимое JAR | ThunderHack \xE2\x80\x94 "))  // a content rule
      << testing::PrintToString(found);
}

// The same bytes give different results by folder. Under libraries only entry names and the
// manifest are judged, so the chs/Main entry fires but neither the class text (AutoAttack) nor the
// mod id (ElytraSwap) does. Under mods the class text is read.
TEST_F(AnalyzeJar, NamesOnlyInLibrariesOrWhenUnreadable) {
  const std::string jar = test::build_zip({
      deflated("com/x/Main.class", "AutoAttack"),
      stored("fabric.mod.json", "{\"id\":\"elytraswap\"}"),
      stored("chs/Main.class", "x"),
  });
  // In a launcher's libraries only names and the manifest are judged.
  const auto libraries = analyze("libraries/org/x/thing.jar", jar);
  EXPECT_TRUE(has(libraries, "Hitbox Inject | Inject | chs/Main inject")) << testing::PrintToString(libraries);
  EXPECT_FALSE(has(libraries, "AutoAttack")) << testing::PrintToString(libraries);
  EXPECT_FALSE(has(libraries, "ElytraSwap")) << testing::PrintToString(libraries);
  const auto mods = analyze("mods/thing.jar", jar);
  EXPECT_TRUE(has(mods, "AutoAttack | Подозрения")) << testing::PrintToString(mods);

  bool read = true;
  // A file that is not an archive makes analyze_jar_file return false. Its file name is still
  // matched, giving the one Wurst finding.
  const auto unreadable = analyze("mods/wurst.jar", "not an archive", &read);
  EXPECT_FALSE(read);
  EXPECT_EQ(unreadable, std::vector<std::string>{"Wurst Client | Имя файла | Чит-клиент Wurst"});

}

// A well-known mod's name clears the name, never what the file holds: a
// cheat renamed after a mod, or kept below a folder named like one, is read
// and judged by its entries and mod id.
TEST_F(AnalyzeJar, AWellKnownModsNameClearsOnlyTheName) {
  // Its file name says nothing; only the entries and the mod id mark it. This shows what a
  // well-known mod's name cannot clear.
  const std::string cheat = test::build_zip({
      deflated("thunder/hack/Main.class", "\xCA\xFE\xBA\xBE thunder/hack/Main"),
      stored("fabric.mod.json", "{\"id\":\"elytraswap\"}"),
  });
  // A mod laid out as a real one would be: manifest, metadata and a class under its own package.
  // It must yield no finding at all under its own name.
  const std::string clean = test::build_zip({
      deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"),
      stored("fabric.mod.json", "{\"schemaVersion\":1,\"id\":\"sodium-extra\",\"version\":\"0.5.4\"}"),
      deflated("me/flashyreese/mods/sodiumextra/client/SodiumExtraClientMod.class",
               "\xCA\xFE\xBA\xBE me/flashyreese/mods/sodiumextra/client/SodiumExtraClientMod java/lang/Object"),
  });
  struct Case {
    const char* name;
    const char* path;
    // A reference to the local archives above. The case table lives in the same scope, so the
    // reference stays valid through the loop.
    const std::string& bytes;
    std::vector<std::string> expected;  // starts of findings that must be there
    std::vector<std::string> absent;
  };
  // The "sodium-wurst" case shows a well-known mod's name in the file name also clears a cheat
  // name inside it, yet the content is still judged.
  const Case kCases[] = {
      {"cheat renamed after a mod", "mods/sodium-extra.jar", cheat,
       {"ThunderHack | Содержимое JAR"}, {}},
      {"cheat below a user called Iris", "Users/Iris/Downloads/tools.jar", cheat,
       {"ThunderHack | Содержимое JAR"}, {}},
      {"a cheat's name that is also a mod's", "mods/sodium-wurst.jar", cheat, {"ThunderHack | Содержимое JAR"},
       {"Wurst Client | Имя файла"}},
      {"a clean mod under its own name", "mods/sodium-extra-0.5.4.jar", clean, {}, {""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bool read = false;
    const auto found = analyze(c.path, c.bytes, &read);
    // Every case must be read as an archive. A false here would mean only the name was judged,
    // which would mask the content expectations.
    EXPECT_TRUE(read);
    for (const std::string& e : c.expected) EXPECT_TRUE(has(found, e)) << e << testing::PrintToString(found);
    for (const std::string& a : c.absent) EXPECT_FALSE(has(found, a)) << a << testing::PrintToString(found);
  }
}

}  // namespace
}  // namespace kestrel
