// The matcher's rules, case by case: normalisation, the keyword rule, each
// matcher's special rules and ordering, scoring, findings, false positives.
#include "detect/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // (entry name, match type)

Pairs pairs(const MatchList& matches) {
  Pairs out;
  for (const SignatureMatch& m : matches) out.emplace_back(m.signature->name, m.match_type);
  return out;
}

bool has_name(const MatchList& matches, const std::string& name) {
  for (const SignatureMatch& m : matches) {
    if (m.signature->name == name) return true;
  }
  return false;
}

CheatSignature make_sig(std::string name, std::vector<std::string> file_names, std::vector<std::string> keywords,
                        std::vector<std::string> markers = {}, std::vector<std::string> mod_ids = {}) {
  CheatSignature s;
  s.name = std::move(name);
  s.file_names = std::move(file_names);
  s.keywords = std::move(keywords);
  s.jar_markers = std::move(markers);
  s.mod_ids = std::move(mod_ids);
  return s;
}

TEST(Matcher, NormalizeToken) {
  const std::pair<std::string, std::string> kCases[] = {
      {"A-b_c.d e", "abcde"},
      {"Elytra-Swap_v1.2 x", "elytraswapv12x"},
      {"", ""},
      {" -._", ""},
      {"ЯDLL", "Яdll"},               // bytes above 127 pass unchanged
      {"\xff\xfe" "AB", "\xff\xfe" "ab"},  // not even valid UTF-8 is touched
      {"a/b\\C", "a/b\\c"},           // slashes are not separators
  };
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_token(in), out);
  }
}

TEST(Matcher, KeywordRule) {
  struct Case {
    const char* evidence;  // as found, letter case included
    const char* keyword;   // normalised keyword
    bool match;
  };
  const Case kCases[] = {
      {"Wurst-1.2.jar", "wurst", true},       // bounded at the start, "-" after
      {"some_wurst.jar", "wurst", true},      // "_" before, "." after
      {"my wurst", "wurst", true},            // ends the text
      {"mywurstmod.jar", "wurst", false},     // inside a lower-case word
      {"KillAura.jar", "killaura", true},
      {"x-killaura", "killaura", true},       // bounded: "-" before, end after
      {"xkillaura", "killaura", false},       // ends the name, but inside a word
      {"xkillaura.jar", "killaura", false},
      {"mercurial.py", "mercu", false},       // a keyword at the start needs a boundary after it
      {"Mercu-v2.jar", "mercu", true},
      {"MyKillAuraMod.jar", "killaura", true},  // changes to capitals bound it
      {"KILLAURAMOD.jar", "killaura", false},   // capitals throughout: one word
      {"Sigma5Client.jar", "sigma5", true},     // a digit and a letter bound it
      {"mc1000.dll", "mc100", false},           // digits run on
      // Every occurrence is examined, not only the first.
      {"xwurst_wurst.jar", "wurst", true},
      {"wurst_xwurst.jar", "wurst", true},
      // Separators inside the keyword's span: found in the normalised name.
      {"kill-aura.jar", "killaura", true},
      {"my-kill-aura", "killaura", true},
      {"my-kill-aura-x", "killaura", true},
      {"my-kill-aurax", "killaura", false},
      // Short keywords match by equality only.
      {"fdp.jar", "fdp", false},
      {"FDP", "fdp", true},
      {"F.D.P", "fdp", true},
      {"fdp-x", "fdp", false},
      {"wdl", "wdl", true},
      // Slashes and other punctuation end an identifier too.
      {"x/wurst/y", "wurst", true},
      {"(wurst)", "wurst", true},
      {"C:\\mods\\wurst.jar", "wurst", true},
      // Empty evidence and keyword.
      {"", "", true},
      {"", "wurst", false},
      {"-", "", true},
      {"a", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.evidence) + " / " + c.keyword);
    EXPECT_EQ(keyword_matches_name(c.evidence, c.keyword), c.match);
  }
}

TEST(Matcher, FileNamesAgainstTheCatalogue) {
  struct Case {
    const char* file_name;
    const char* entry;
    bool match;
  };
  const Case kCases[] = {
      {"WURST.JAR", "Wurst Client", true},              // file name contained after lower-casing
      {"Wurst-1.20.jar", "Wurst Client", true},         // keyword bounded by "-"
      {"mywurstmod.jar", "Wurst Client", false},
      {"xwurst_wurst.zip", "Wurst Client", true},       // every occurrence counts, the second is bounded
      {"xwurst_wurst.jar", "Wurst Client", true},       // but "wurst.jar" is a file name fragment
      {"fdp.jar", "FDPClient", false},                  // "fdp" is a short keyword
      {"notelytraswapper.jar", "ElytraSwap", false},
      {"Elytra_Swap-2.jar", "ElytraSwap", true},
      {"my_cleaner.bat", "Anti-Forensics Cleaner", true},  // "cleaner.bat" as a fragment
      {"EDITME.DLL", "EditMe DLL", true},
      {"Cheat Engine.exe", "Cheat Engine", true},
      {"cheat-engine.exe", "Cheat Engine", true},       // equal to "cheat engine.exe" once normalised
      {"impact-client.jar", "Impact Client", true},
      {"1.20.1.jar", "Impact Client", false},
      // File names as identifiers: "injector.exe" is not the end of "cheatinjector.exe".
      {"cheatinjector.exe", "Injector", false},
      {"cheatinjector.exe", "Cheat DLL Injector", true},
      {"my_injector.exe", "Injector", true},
      {"mercurial.py", "MERCU Client", false},
      {"clickcrystals-1.0.jar", "ClickCrystal", false},
      {"clickcrystals-1.0.jar", "ClickCrystals", true},
      {"newcodeedition-1.0.jar", "NewCode", false},
      // An ordinary word names a cheat as an executable or archive, or beside
      // a word such as "client"; never a document.
      {"phobos.jar", "Phobos", true},
      {"Phobos.EXE", "Phobos", true},
      {"phobos.txt", "Phobos", false},
      {"phobos-client-notes.txt", "Phobos", true},
      {"venus.zip", "Venus", true},
      {"venus-photos.png", "Venus", false},
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(has_name(matcher.match_file_name(c.file_name), c.entry), c.match);
  }
  EXPECT_TRUE(matcher.match_file_name("").empty());
  EXPECT_TRUE(matcher.match_file_name("readme.txt").empty());
}

TEST(Matcher, FileNameFixedCasesComeAfterTheTable) {
  const std::vector<CheatSignature> table = {
      make_sig("First", {}, {"zzzz"}),
      make_sig("XRay Ultimate Pack", {}, {}),
      make_sig("CapiList Inject", {}, {}),
      make_sig("Impact Client", {}, {}),
      make_sig("Ultimate Thing", {}, {"ultimate"}),
      make_sig("Impact Client", {"impact_v2.jar"}, {}),  // a second entry of that name
  };
  const SignatureMatcher matcher(table);
  struct Case {
    const char* file_name;
    Pairs expected;
    const CheatSignature* impact_entry;  // which "Impact Client" entry is reported, if any
  };
  const Case kCases[] = {
      // The fixed cases follow every table entry, whatever the table order.
      {"xray-ultimate.zip", {{"Ultimate Thing", "Имя файла"}, {"XRay Ultimate Pack", "Имя файла"}}, nullptr},
      {"ULTIMATE_pack_XRAY.zip", {{"Ultimate Thing", "Имя файла"}, {"XRay Ultimate Pack", "Имя файла"}}, nullptr},
      {"xray.zip", {}, nullptr},
      {"[CapiList] mod.jar", {{"CapiList Inject", "Имя файла"}}, nullptr},
      {"capilist.jar", {}, nullptr},
      // The fixed case reports the first entry of the name...
      {"Impact-Client.jar", {{"Impact Client", "Имя файла"}}, &table[3]},
      {"IMPACTCLIENT", {{"Impact Client", "Имя файла"}}, &table[3]},
      {"impact client.jar", {}, nullptr},
      // ...unless the name was reported already, by any entry.
      {"impact_v2.jar", {{"Impact Client", "Имя файла"}}, &table[5]},
      {"impact-client impact_v2.jar", {{"Impact Client", "Имя файла"}}, &table[5]},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_name);
    const MatchList got = matcher.match_file_name(c.file_name);
    EXPECT_EQ(pairs(got), c.expected);
    if (c.impact_entry != nullptr && got.size() == 1) {
      EXPECT_EQ(got[0].signature, c.impact_entry);
    }
  }
}

TEST(Matcher, ReportedNamesSetKeepsFirstRulePerName) {
  const std::vector<CheatSignature> table = {
      make_sig("Dup", {"dup.jar"}, {"dupx"}, {"dup-marker"}, {"dupid"}),
      make_sig("Other", {}, {"other"}, {"other-marker"}),
      make_sig("Dup", {}, {"second"}, {"second-marker"}, {"secondid"}),
  };
  const SignatureMatcher matcher(table);
  // File name and keyword both fire: listed once, from the first entry.
  const MatchList by_name = matcher.match_file_name("dup.jar.dupx");
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0].signature, &table[0]);
  // The second "Dup" entry never shows once the name was reported.
  EXPECT_EQ(pairs(matcher.match_file_name("second dup.jar")), (Pairs{{"Dup", "Имя файла"}}));
  EXPECT_EQ(matcher.match_file_name("second")[0].signature, &table[2]);
  // Marker first, mod id second: the marker's match type stays.
  EXPECT_EQ(pairs(matcher.match_jar_blob("{\"id\":\"dupid\"} dup-marker")), (Pairs{{"Dup", "Содержимое JAR"}}));
  EXPECT_EQ(pairs(matcher.match_jar_blob("{\"id\":\"secondid\"} other-marker")),
            (Pairs{{"Other", "Содержимое JAR"}, {"Dup", "Mod ID"}}));
  // Each call has its own set.
  EXPECT_EQ(matcher.match_text("dup-marker").size(), 1u);
  EXPECT_EQ(matcher.match_text("dup-marker").size(), 1u);
}

TEST(Matcher, JarEntries) {
  struct Case {
    const char* entry_name;
    const char* signature;
    bool match;
  };
  const Case kCases[] = {
      {"net/wurstclient/Bar.class", "Wurst Client", true},                 // "net.wurstclient" with slashes
      {"com/foo/integration/wurstclient/Bar.class", "Wurst Client", false},  // integration folder
      {"com/foo/Integration/WurstClient/Bar.class", "Wurst Client", false},
      {"com/foo/integrations/wurstclient/Bar.class", "Wurst Client", true},  // not "/integration/"
      {"x/aimassist/Aim.class", "Aim Assistance", false},
      {"x/module/combat/aimassist/A.class", "Aim Assistance", true},
      {"x/module/combat/aim_assist/A.class", "Aim Assistance", true},
      {"x/modules/AimAssist/A.class", "Aim Assistance", true},  // "/module" is a prefix of "/modules"
      {"aimassist/module/A.class", "Aim Assistance", false},   // no "/aimassist"
      {"meteordevelopment/meteorclient/A.class", "Meteor Client", true},
      {"com/meteordevelopment/orbit/A.class", "Meteor Client", false},
      {"Meteor-Client/x.json", "Meteor Client", true},
      {"ImpactClient/x.class", "Impact Client", true},
      {"clientapi/load/ClientTweaker.class", "Impact Client", true},
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry_name);
    EXPECT_EQ(has_name(matcher.match_jar_entries({c.entry_name}), c.signature), c.match);
  }
  EXPECT_TRUE(matcher.match_jar_entries({}).empty());
  EXPECT_TRUE(matcher.match_jar_entries({"META-INF/MANIFEST.MF", "a/b/C.class"}).empty());
}

TEST(Matcher, JarEntriesMarkerRules) {
  const std::vector<CheatSignature> table = {
      make_sig("Short", {}, {}, {"abc", "abcd"}),
      make_sig("Separated", {}, {}, {"kill_aura_x"}),
      make_sig("Seven", {}, {}, {"kil_aur"}),
      make_sig("Dotted", {}, {}, {"org.example.cheat"}),
      make_sig("Capital", {}, {}, {"Org.Example"}),
  };
  const SignatureMatcher matcher(table);
  struct Case {
    std::vector<std::string> entries;
    Pairs expected;
  };
  const Case kCases[] = {
      {{"x/abc.class"}, {}},                                    // markers under 4 bytes are skipped
      {{"x/abcd.class"}, {}},                                   // four bytes: ordinary, so only as a package folder
      {{"x/abcd/A.class"}, {{"Short", "Содержимое JAR"}}},
      // 8 bytes or more: the keyword rule on the file name part.
      {{"a/b/KillAuraXMod.class"}, {{"Separated", "Содержимое JAR"}}},
      {{"a/killaurax/b.class"}, {}},                            // only the file name part counts
      {{"a/b/xyKill-Aura-X.class"}, {{"Separated", "Содержимое JAR"}}},  // "xy" and "Kill" are two words
      {{"a/b/xKill-Aura-X.class"}, {}},                         // one letter before a capital is a prefix
      {{"a/b/xkill-aura-x.class"}, {}},
      {{"a/b/KilAurMod.class"}, {}},                            // 7 bytes: no keyword rule
      {{"org/example/cheat/A.class"}, {{"Dotted", "Содержимое JAR"}}},
      // "Org.Example" has capitals: its "/" form never occurs in a lower-cased
      // name, its lower-cased form still may.
      {{"org/example/A.class"}, {}},
      {{"x/org.example.cheat.txt"}, {{"Dotted", "Содержимое JAR"}, {"Capital", "Содержимое JAR"}}},
      {{"x/kill_aura_x"}, {{"Separated", "Содержимое JAR"}}},
      // Results follow the order of the JAR entries, then the table.
      {{"org/example/cheat/A.class", "x/abcd/", "x/kill_aura_x/abcd"},
       {{"Dotted", "Содержимое JAR"}, {"Short", "Содержимое JAR"}, {"Separated", "Содержимое JAR"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entries.front());
    EXPECT_EQ(pairs(matcher.match_jar_entries(c.entries)), c.expected);
  }
}

TEST(Matcher, JarBlob) {
  struct Case {
    const char* name;
    std::string blob;
    Pairs expected;
  };
  const Case kCases[] = {
      {"mod id, one space", R"({"schemaVersion": 1, "id": "matix"})", {{"Matix Client", "Mod ID"}}},
      {"mod id, no space", R"({"id":"matix"})", {{"Matix Client", "Mod ID"}}},
      {"mod id in capitals", R"({"ID": "MATIX"})", {{"Matix Client", "Mod ID"}}},
      {"mod id, two spaces", R"({"id":  "matix"})", {}},
      // The marker "elytraswap" is tested before the mod ids and occurs in the text.
      {"marker before mod id", R"({"id": "elytraswap"})", {{"ElytraSwap", "Содержимое JAR"}}},
      {"short marker ignored", "matix", {}},
      {"normalised marker", "NET-WURST client", {{"Wurst Client", "Содержимое JAR"}}},
      {"empty", "", {}},
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairs(matcher.match_jar_blob(c.blob)), c.expected);
  }
}

TEST(Matcher, JarBlobNormalisedOnlyUpTo512KiB) {
  const SignatureMatcher matcher;
  const std::string marker = "net wurst-client";  // found only once normalised
  std::string blob(524288 - marker.size(), '#');
  blob += marker;
  EXPECT_EQ(pairs(matcher.match_jar_blob(blob)), (Pairs{{"Wurst Client", "Содержимое JAR"}}));
  blob.insert(0, "#");
  EXPECT_TRUE(matcher.match_jar_blob(blob).empty());
  blob += " net.wurstclient";  // the lower-cased view is still searched
  EXPECT_EQ(pairs(matcher.match_jar_blob(blob)), (Pairs{{"Wurst Client", "Содержимое JAR"}}));
}

TEST(Matcher, Text) {
  struct Case {
    const char* text;
    const char* entry;
    bool match;
  };
  const Case kCases[] = {
      {"loaded net.wurstclient.WurstClient", "Wurst Client", true},  // marker
      {"I use wurst daily", "Wurst Client", true},                    // bounded keyword
      {"bratwurst recipes", "Wurst Client", false},
      {"Wurst", "Wurst Client", true},
      {"path=C:\\mods\\wurst\\x", "Wurst Client", true},  // backslashes bound an identifier
      {"Univeristy of Verista", "Verist", false},            // inside words
      {"xray_ultimate pack", "XRay Ultimate Pack", true},   // a keyword with a separator in running text
      {"xray ultimate", "XRay Ultimate Pack", false},       // "_" is an identifier's, not prose's
      {"xray-ultimate", "XRay Ultimate Pack", false},
      {"will cut through the density", "CutThrough", false},
      {"cut_through 1.0", "CutThrough", true},
      {"ncode-client 2", "NCode Client", true},              // a blank in the keyword fits any separator
      {"definition lists and fenced\\ncode blocks", "NCode Client", false},  // a letter before "code"
      {"\"iMatix\",", "Matix Client", false},                 // one letter before a capital is a prefix
      {"MatixClient loaded", "Matix Client", true},
      {"remove deadcode in tests", "DeadCode", false},     // programming vocabulary, no context
      {"deadcode client download", "DeadCode", true},
      {"new code here", "NewCode", false},                  // not written together
      {"the Phobos runtime library", "Phobos", false},     // an English word alone
      {"Phobos hack v2", "Phobos", true},
      {"coverage instrumentation", "Java Agent Inject", false},
      {"stafflist", "Staff List", true},
      {"fdp", "FDPClient", false},                           // short, so ordinary: not on its own
      {"fdp hack", "FDPClient", false},                      // and short keywords only as the whole text
      {"fdp is here", "FDPClient", false},
      {"-javaagent:C:/x/helper.jar", "Java Agent Inject", true},  // the option with its value
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const MatchList got = matcher.match_text(c.text);
    EXPECT_EQ(has_name(got, c.entry), c.match);
    for (const SignatureMatch& m : got) EXPECT_EQ(m.match_type, "Текст/память");
  }
}

TEST(Matcher, OrdinaryWordsNeedContext) {
  struct Case {
    const char* name;
    std::string evidence;
    TextPlace place;
    const char* entry;
    bool match;
  };
  const Case kCases[] = {
      {"game folder", "phobos", TextPlace::game_folder, "Phobos", true},
      {"document", "phobos", TextPlace::elsewhere, "Phobos", false},
      {"launcher's own agent", "\"-javaagent:C:/Games/authlib-injector-1.2.5.jar=ely.by\"", TextPlace::game_folder,
       "Java Agent Inject", false},
      {"unknown agent", "\"-javaagent:C:/Games/helper.jar\"", TextPlace::game_folder, "Java Agent Inject", true},
      {"distinctive name alone", "nursultan", TextPlace::elsewhere, "Nursultan", true},
      {"the agent interface in a game folder", "<p>INSTRUMENTATION_OUTPUT</p>", TextPlace::game_folder,
       "Java Agent Inject", false},
      {"a programming word behind one letter", "ncode", TextPlace::game_folder, "NCode Client", false},
      {"an English word in a game folder", "venus", TextPlace::game_folder, "Venus", true},
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_name(matcher.match_text(c.evidence, c.place), c.entry), c.match);
  }
}

TEST(Matcher, JarContentsAsIdentifiers) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string blob;
    const char* entry;
    bool match;
  };
  const Case kCases[] = {
      {"marker inside a class name", {"io/netty/handler/codec/http/HttpEncoder.class"}, "", "NCode Client", false},
      {"marker as a package", {"com/example/ncode/Main.class"}, "", "NCode Client", true},
      {"agent class name", {"org/apache/http/protocol/RequestUserAgent.class"}, "", "Java Agent Inject", false},
      {"method name", {}, "\x0c" "newCodePoint\x01", "NewCode", false},
      {"method name, whole", {}, "\x08viaProxy\x01", "ViaProxy", false},
      {"method name running on", {}, "\x0b" "editMessage\x01", "EditMe DLL", false},
      {"ordinary word as a package folder", {}, "\x12" "com/x/newcode/Main\x01", "NewCode", true},
      {"ordinary word beside client", {}, "\x0d" "NewCodeClient\x01", "NewCode", true},
      {"ordinary word as a folder of an entry", {"me/phobos/Main.class"}, "", "Phobos", true},
      {"ordinary word as a class", {"me/x/Phobos.class"}, "", "Phobos", false},
  };
  const SignatureMatcher matcher;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MatchList got = c.entries.empty() ? matcher.match_jar_blob(c.blob) : matcher.match_jar_entries(c.entries);
    EXPECT_EQ(has_name(got, c.entry), c.match);
  }
}

TEST(Matcher, PickBest) {
  std::vector<CheatSignature> table = {make_sig("A", {}, {}), make_sig("B", {}, {}), make_sig("C", {}, {})};
  table[0].level = ThreatLevel::critical;
  table[1].level = ThreatLevel::low;
  table[2].level = static_cast<ThreatLevel>(9);
  const CheatSignature* a = &table[0];
  const CheatSignature* b = &table[1];
  const CheatSignature* c = &table[2];
  const SignatureMatcher matcher(table);
  struct Case {
    const char* name;
    std::string path;
    MatchList matches;
    const CheatSignature* expected;
  };
  const Case kCases[] = {
      {"kind of evidence first (704 < 901)", "C:\\x\\a.jar", {{a, "Имя файла"}, {b, "Содержимое JAR"}}, b},
      {"equal scores keep the first", "C:\\x\\a.jar", {{a, "Имя файла"}, {a, "Имя файла"}}, a},
      {"level breaks equal bases", "C:\\x\\a.jar", {{b, "Mod ID"}, {a, "Mod ID"}}, a},
      {"level 9 adds nothing (1000 > 904)", "C:\\x\\a.jar", {{a, "Содержимое JAR"}, {c, "Mod ID"}}, c},
      {"Inject over Fingerprint", "C:\\x\\a.jar", {{a, "Fingerprint"}, {b, "Inject"}}, b},
      {"Подозрения over Имя файла", "C:\\x\\a.jar", {{a, "Имя файла"}, {b, "Подозрения"}}, b},
      {"unknown kinds score 100", "C:\\x\\a.jar", {{b, "Текст/память"}, {a, "Имя файла"}}, a},
      {"libraries folder", "C:\\mc\\libraries\\x.jar", {{a, "Mod ID"}}, nullptr},
      {"client.jar", "C:\\mc\\versions\\1.20\\client.jar", {{a, "Mod ID"}}, nullptr},
      {"no matches", "C:\\x\\a.jar", {}, nullptr},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(matcher.pick_best(k.path, k.matches), k.expected);
  }
}

TEST(Matcher, ApplyHit) {
  CheatSignature sig = make_sig("Some Client", {}, {});
  sig.level = ThreatLevel::medium;
  sig.description = "Чит-клиент Some";
  sig.ban_days = 7;
  CheatSignature bare = make_sig("Bare", {}, {});
  bare.level = ThreatLevel::high;

  const SignatureMatcher matcher;
  std::vector<ScanHit> hits;
  matcher.apply_hit(sig, "Имя файла", "C:\\x\\some.jar", "some.jar", hits);
  matcher.apply_hit(sig, "Текст/память", "C:\\x\\notes.txt", "", hits);
  matcher.apply_hit(bare, "Mod ID", "/home/u/mods/bare.jar", "bare.jar", hits);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].threat_name, "Some Client");
  EXPECT_EQ(hits[0].level, ThreatLevel::medium);
  EXPECT_EQ(hits[0].path, "C:\\x\\some.jar");
  EXPECT_EQ(hits[0].match_type, "Имя файла");
  EXPECT_EQ(hits[0].description, "Чит-клиент Some — some.jar");
  EXPECT_EQ(hits[0].ban_days, 7);
  EXPECT_EQ(hits[1].description, "Чит-клиент Some");  // empty detail: exactly as stored
  EXPECT_EQ(hits[2].description, "Bare — bare.jar");   // empty description: the name
  EXPECT_EQ(hits[2].level, ThreatLevel::high);
  EXPECT_FALSE(hits[2].ban_days.has_value());
}

TEST(Matcher, FalsePositivePaths) {
  struct Case {
    const char* path;
    bool false_positive;
  };
  const Case kCases[] = {
      {"C:\\Users\\x\\.minecraft\\libraries\\net\\a.jar", true},
      {"/home/x/.minecraft/libraries/net/a.jar", true},   // folder fragments with either separator
      {"C:/Users/x/.minecraft/jdk/a.jar", true},
      {"C:\\x\\mylibraries\\a.jar", false},
      {"C:\\x\\creativecoreinject-1.0.jar", false},   // fragments are names, not substrings
      {"C:\\x\\CreativeCore-1.2.jar", true},
      {"C:\\Program Files\\Java\\JRE\\lib\\a.jar", true},
      {"C:\\x\\versions\\1.20\\client.jar", true},
      {"/x/versions/1.20/CLIENT.JAR", true},
      {"C:\\x\\myclient.jar", false},
      {"C:\\x\\rt.jar", true},
      {"rt.jar", true},
      {"C:\\Users\\Iris\\Downloads\\cheat.jar", true},  // "iris" anywhere in the path
      {"C:\\x\\Sodium-Extra.jar", true},
      {"C:\\x\\wurst.jar", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_false_positive_path(c.path), c.false_positive);
  }
}

}  // namespace
}  // namespace kestrel
