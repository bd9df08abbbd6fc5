// The shape of the signature catalogue: counts, levels, ban lengths,
// description patterns, group structure, the names other parts look up and
// the entries whose every column is fixed.
#include "detect/signatures.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>

namespace kestrel {
namespace {

// Every test reads the same catalogue through this accessor.
const std::vector<CheatSignature>& sigs() { return embedded_signatures(); }
// Entries are numbered from 1, as in the catalogue file.
const CheatSignature& entry(size_t number) { return sigs().at(number - 1); }

// rfind starting at position 0 only tries a match at the very beginning, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(SignatureCatalogue, SizeOrderAndLevels) {
  // ASSERT stops here because the ranges, counts and entry numbers below assume exactly 277
  // entries.
  ASSERT_EQ(sigs().size(), 277u);
  EXPECT_EQ(entry(1).name, "ElytraSwap");
  EXPECT_EQ(entry(277).name, "Venus");

  // Levels by position; everything not listed is critical.
  struct Range {
    size_t first, last;
    ThreatLevel level;
  };
  // Ranges hold inclusive entry numbers and may come in any order. No two ranges overlap, so no
  // later range overrides an earlier one.
  const Range kRanges[] = {
      {1, 2, ThreatLevel::high},     {5, 6, ThreatLevel::high},     {8, 13, ThreatLevel::high},
      {23, 23, ThreatLevel::high},   {45, 46, ThreatLevel::high},   {48, 55, ThreatLevel::high},
      {61, 76, ThreatLevel::high},   {82, 82, ThreatLevel::high},   {87, 89, ThreatLevel::high},
      {91, 92, ThreatLevel::high},   {104, 107, ThreatLevel::high}, {111, 112, ThreatLevel::high},
      {115, 115, ThreatLevel::high}, {117, 117, ThreatLevel::high}, {120, 121, ThreatLevel::high},
      {123, 123, ThreatLevel::high}, {171, 172, ThreatLevel::high}, {190, 192, ThreatLevel::high},
      {77, 80, ThreatLevel::medium}, {116, 116, ThreatLevel::medium}, {118, 119, ThreatLevel::medium},
      {124, 124, ThreatLevel::medium},
  };
  // With 278 slots, entry numbers 1 to 277 index directly and slot 0 stays unused.
  std::vector<ThreatLevel> expected(278, ThreatLevel::critical);
  for (const Range& r : kRanges) {
    for (size_t n = r.first; n <= r.last; ++n) expected[n] = r.level;
  }
  std::map<ThreatLevel, int> counts;
  // Each entry is checked against its expected level and also tallied, so a shifted range shows up
  // both as a per-entry failure and as a wrong total.
  for (size_t n = 1; n <= sigs().size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(entry(n).level, expected[n]);
    ++counts[entry(n).level];
  }
  // The high ranges cover 2+2+6+1+2+8+16+1+3+2+4+2+1+1+2+1+2+3 = 59 entries and the medium ones 8,
  // leaving 277 - 67 = 210 critical.
  EXPECT_EQ(counts[ThreatLevel::critical], 210);
  EXPECT_EQ(counts[ThreatLevel::high], 59);
  EXPECT_EQ(counts[ThreatLevel::medium], 8);
  EXPECT_EQ(counts[ThreatLevel::low], 0);
}

TEST(SignatureCatalogue, BanLengthsAndTheirDescriptions) {
  // Keys are entry numbers and values are ban days: entries 1 to 13 plus entry 82, 14 in all.
  const std::map<size_t, int> kBans = {{1, 5},  {2, 5},  {5, 5},  {6, 7},  {8, 7},  {9, 15}, {10, 15},
                                       {11, 15}, {12, 15}, {13, 15}, {82, 15}, {4, 30}, {3, 50}, {7, 50}};
  for (size_t n = 1; n <= sigs().size(); ++n) {
    SCOPED_TRACE(n);
    const auto it = kBans.find(n);
    if (it == kBans.end()) {
      // An entry without a listed ban must leave ban_days empty, not set to zero.
      EXPECT_FALSE(entry(n).ban_days.has_value());
      continue;
    }
    // ASSERT is used here because the next line dereferences the optional.
    ASSERT_TRUE(entry(n).ban_days.has_value());
    EXPECT_EQ(*entry(n).ban_days, it->second);
    // "Запрещённый мод — бан <N>д", alone or followed by ". " and a statement.
    const std::string head = "Запрещённый мод — бан " + std::to_string(it->second) + "д";
    const std::string& d = entry(n).description;
    // The size check requires text after ". ", so a description ending in "5д. " fails. For entry
    // 1 the head is "Запрещённый мод — бан 5д" and the description goes on with ". Быстрая смена
    // элитр".
    EXPECT_TRUE(d == head || (starts_with(d, head + ". ") && d.size() > head.size() + 2)) << d;
  }
}

TEST(SignatureCatalogue, DescriptionPatternsAndGroups) {
  // Checked most specific first: the ban pattern also starts "Запрещённый мод ",
  // the uniform one "Чит ".
  const std::array<std::pair<const char*, const char*>, 7> kPatterns = {{
      {"ban", "Запрещённый мод — бан "},
      {"treated", "Расценивается как чит. "},
      {"client", "Чит-клиент "},
      {"ghost", "Ghost-клиент "},
      {"mod", "Запрещённый мод "},
      {"uniform", "Чит / клиент — "},
      {"cheat", "Чит "},
  }};
  std::map<std::string, int> counts;
  // kind is indexed by entry number, like expected above, with slot 0 unused.
  std::vector<std::string> kind(278);
  for (size_t n = 1; n <= sigs().size(); ++n) {
    const std::string& d = entry(n).description;
    // An entry that matches no prefix counts as "own", meaning it has free-form wording.
    kind[n] = "own";
    for (const auto& [name, prefix] : kPatterns) {
      if (starts_with(d, prefix)) {
        kind[n] = name;
        // The first matching prefix wins. Moving "mod" ahead of "ban" would count all 14 ban
        // entries as "mod", and moving "cheat" ahead of "uniform" would swallow the uniform block.
        break;
      }
    }
    ++counts[kind[n]];
  }
  // The eight counts add up to 277, so each entry falls into exactly one kind. The 14 ban entries
  // are 1 to 13 plus 82.
  EXPECT_EQ(counts["ban"], 14);
  // The group 14 to 36 holds 23 entries, so exactly one treated entry lies outside it; entry 101
  // below is that one.
  EXPECT_EQ(counts["treated"], 24);
  EXPECT_EQ(counts["client"], 89);
  EXPECT_EQ(counts["ghost"], 8);
  EXPECT_EQ(counts["mod"], 25);
  EXPECT_EQ(counts["cheat"], 5);
  // 85 is exactly the size of block 193 to 277, so the uniform prefix appears nowhere else.
  EXPECT_EQ(counts["uniform"], 85);
  EXPECT_EQ(counts["own"], 27);

  // Groups: 1-13 forbidden mods with bans, 14-36 mods treated as cheats,
  // 193-277 the uniform block.
  for (size_t n = 1; n <= 13; ++n) EXPECT_EQ(kind[n], "ban") << n;
  for (size_t n = 14; n <= 36; ++n) EXPECT_EQ(kind[n], "treated") << n;
  for (size_t n = 193; n <= 277; ++n) {
    SCOPED_TRACE(n);
    const CheatSignature& s = entry(n);
    // A uniform entry's description is its name and nothing more, so renaming one means changing
    // its description as well.
    EXPECT_EQ(s.description, "Чит / клиент — " + s.name);
    EXPECT_GE(s.keywords.size(), 2u);
    EXPECT_LE(s.keywords.size(), 3u);
    // The markers must equal the keywords item by item and in the same order.
    EXPECT_EQ(s.jar_markers, s.keywords);
    EXPECT_TRUE(s.artifact_names.empty());
    EXPECT_TRUE(s.mod_ids.empty());
    // Entry 240 is the only block entry with file names: "editme.dll" and "EdItMe.dll", as listed
    // in EntriesWrittenOutInFull.
    if (n != 240) {
      EXPECT_TRUE(s.file_names.empty());
    }
  }
}

TEST(SignatureCatalogue, ListSizesAndNoEmptyText) {
  struct Totals {
    int entries = 0;
    int strings = 0;
  };
  Totals file_names, artifacts, keywords, markers, mod_ids;
  // An entry adds to entries only when its list is non-empty, while strings adds every item. For
  // file names this gives 37 entries sharing 80 strings.
  const auto add = [](Totals& t, const std::vector<std::string>& list) {
    if (!list.empty()) ++t.entries;
    t.strings += static_cast<int>(list.size());
  };
  std::vector<size_t> without_keywords;
  for (size_t n = 1; n <= sigs().size(); ++n) {
    SCOPED_TRACE(n);
    const CheatSignature& s = entry(n);
    EXPECT_FALSE(s.name.empty());
    EXPECT_FALSE(s.description.empty());
    for (const auto* list : {&s.file_names, &s.artifact_names, &s.keywords, &s.jar_markers, &s.mod_ids}) {
      // No list in any entry may hold more than six items.
      EXPECT_LE(list->size(), 6u);
      for (const std::string& item : *list) EXPECT_FALSE(item.empty());
    }
    add(file_names, s.file_names);
    add(artifacts, s.artifact_names);
    add(keywords, s.keywords);
    add(markers, s.jar_markers);
    add(mod_ids, s.mod_ids);
    if (s.keywords.empty()) without_keywords.push_back(n);
  }
  // These five entries have no keywords, which gives 277 - 5 = 272 keyword entries below. Entries
  // 117, 118 and 120, written out further down, rely on file and artifact names instead.
  EXPECT_EQ(without_keywords, (std::vector<size_t>{117, 118, 119, 120, 134}));
  EXPECT_EQ(file_names.entries, 37);
  EXPECT_EQ(file_names.strings, 80);
  EXPECT_EQ(artifacts.entries, 27);
  EXPECT_EQ(artifacts.strings, 62);
  EXPECT_EQ(keywords.entries, 272);
  EXPECT_EQ(keywords.strings, 575);
  EXPECT_EQ(markers.entries, 251);
  EXPECT_EQ(markers.strings, 439);
  EXPECT_EQ(mod_ids.entries, 39);
  EXPECT_EQ(mod_ids.strings, 84);
}

TEST(SignatureCatalogue, NamesOtherPartsLookUp) {
  // Each name must resolve to an entry with exactly that name, so renaming or removing a catalogue
  // entry breaks a lookup elsewhere.
  const char* kNames[] = {
      "CapiList Inject", "Impact Client", "XRay Ultimate Pack", "QuickAutoMyst", "Подозрительная загрузка",
      "Anti-Forensics Cleaner", "Shellbag Cleaner", "Impact Library Remnant", "Doomsday Client", "MonoDLC",
      "Staff List", "AutoAttack", "Hitbox Inject", "TopkaHitboxes", "Troxill", "Cortex Client", "Vertzah Client",
      "Media Cheat Carrier", "CreativeCore Inject", "sjuuOiqotmus Cheat", "JAR to DLL Converter",
      "Nursultan", "Delta Loader", "Wild Client", "Avalone Client", "Nova Dev", "Energy Client"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const CheatSignature* s = find_signature(name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, name);
  }

  // The one name that occurs twice: the lookup yields the general entry.
  EXPECT_EQ(entry(26).name, "Baritone / Fabritone");
  EXPECT_EQ(entry(111).name, "Baritone / Fabritone");
  // The lookup returns the earlier entry, 26, which is critical, rather than entry 111, which is
  // high.
  EXPECT_EQ(find_signature("Baritone / Fabritone"), &entry(26));
  EXPECT_EQ(find_signature("Baritone / Fabritone")->level, ThreatLevel::critical);
  std::set<std::string> seen;
  std::vector<std::string> repeated;
  for (const CheatSignature& s : sigs()) {
    // set::insert reports false in .second for a name already seen, so every occurrence after the
    // first is recorded.
    if (!seen.insert(s.name).second) repeated.push_back(s.name);
  }
  EXPECT_EQ(repeated, std::vector<std::string>{"Baritone / Fabritone"});

  EXPECT_EQ(find_signature("No Such Client"), nullptr);
  // Names are compared exactly, so a lower-cased name finds nothing.
  EXPECT_EQ(find_signature("wurst client"), nullptr);  // byte for byte
}

TEST(SignatureCatalogue, EntriesWrittenOutInFull) {
  using L = std::vector<std::string>;
  struct Case {
    size_t number;
    CheatSignature expected;
  };
  const auto C = ThreatLevel::critical;
  const auto H = ThreatLevel::high;
  const auto M = ThreatLevel::medium;
  // Fields follow the CheatSignature order checked below: name, level, file_names, artifact_names,
  // keywords, jar_markers, mod_ids, description, ban_days. {} is an empty list and std::nullopt
  // means no ban. Lists keep their written case, as the "EdItMe.dll" item in entry 240 shows.
  const Case kCases[] = {
      {1, {"ElytraSwap", H, {}, {}, L{"elytraswap", "elytra_swap", "elytra-swap"}, L{"elytraswap", "elytra_swap"},
           L{"elytraswap", "elytra_swap"}, "Запрещённый мод — бан 5д. Быстрая смена элитр", 5}},
      {13, {"Luminar Visuals", H, {}, {}, L{"luminar", "luminarvisuals", "luminar_visuals", "luminar-visuals"},
            L{"luminar", "luminarvisuals", "luminar_visuals"}, L{"luminar", "luminarvisuals", "luminar_visuals"},
            "Запрещённый мод — бан 15д. Разрешены только LabyMod версии 7771 КБ и 4867 КБ", 15}},
      {14, {"Aim Assistance", C, {}, {}, L{"aimassistance", "aim_assistance", "aimassist", "aim-assist"},
            L{"aimassistance", "aim_assistance", "aimassist"}, L{"aimassistance", "aim_assistance", "aimassist"},
            "Расценивается как чит. Помощь в прицеливании", std::nullopt}},
      {18, {"X-ray Mod", C, L{"xraymod.jar", "advancedxray.jar", "x-ray.jar"}, {},
            L{"xraymod", "x-raymod", "advancedxray", "x-ray-mod", "x_ray_mod"}, L{"advancedxray", "xraymod", "xray/mod"},
            L{"xraymod", "advancedxray", "x-raymod"}, "Расценивается как чит. Просвечивание блоков", std::nullopt}},
      {26, {"Baritone / Fabritone", C, L{"baritone.jar", "baritone-api.jar", "fabritone.jar"}, L{"baritone", "fabritone"},
            L{"baritone", "fabritone"}, L{"baritone", "fabritone", "baritoneapi"}, L{"baritone", "fabritone"},
            "Расценивается как чит. Автопрохождение/копание", std::nullopt}},
      {37, {"Wurst Client", C, L{"wurst.jar", "wurst.exe", "wurstclient.jar"}, L{"wurst", "wurstclient", ".wurst"},
            L{"wurstclient", "wurst"}, L{"net.wurstclient", "wurstclient"}, {}, "Чит-клиент Wurst", std::nullopt}},
      {38, {"Meteor Client", C, L{"meteor-client.jar", "meteor.jar"}, L{"meteor-client", "meteorclient", ".meteor"},
            L{"meteorclient", "meteor-client"}, L{"meteordevelopment", "meteor-client"}, {}, "Чит-клиент Meteor",
            std::nullopt}},
      {39, {"Impact Client", C, L{"impact.jar", "impactclient.jar", "impact-client.jar"},
            L{"impactclient", ".impact", "1.16.5-impact_4.9.1"}, L{"impactclient", "impact-client"},
            L{"net.impactclient", "impactclient", "impact/client", "clientapi/load/clienttweaker", "impactdevelopment"},
            L{"impactclient"}, "Чит-клиент Impact (ClientTweaker / Baritone)", std::nullopt}},
      {94, {"CapiList Inject", C, {}, {}, L{"capilist"}, {}, {}, "Замаскированный чит из списка CapiList", std::nullopt}},
      {99, {"Vert Client", C, L{"vert client.dll", "vertclient.dll"}, {}, L{"vertclient", "vert client", "vertzah"},
            L{"0getenv"}, {}, "Чит-клиент Vert (DLL 1.16.5)", std::nullopt}},
      {101, {"XRay Ultimate Pack", C, {}, L{"xray_ultimate"}, L{"xray_ultimate", "xrayultimate", "x-raypack"}, {}, {},
             "Расценивается как чит. Ресурс-пак X-Ray Ultimate", std::nullopt}},
      {114, {"Java Agent Inject", C, {}, {}, L{"javaagent", "premain-class", "instrumentation"},
             L{"premain-class", "agent-class", "javaagent"}, {}, "Java Agent / Instrumentation inject (-javaagent)",
             std::nullopt}},
      {115, {"Подозрительный ghost inject", H, {}, {}, L{"ghostinject", "ghost_inject"}, {}, {},
             "Эвристика: неизвестный ghost/inject JAR в mods", std::nullopt}},
      {116, {"Подозрительная загрузка", M, {}, {}, L{"cheatdownload"}, {}, {}, "Скачивание читов по истории браузера",
             std::nullopt}},
      {117, {"Cheat Engine", H, L{"cheatengine.exe", "cheat engine.exe"}, L{"cheat engine", "cheatengine"}, {}, {}, {},
             "Редактор памяти", std::nullopt}},
      {118, {"AutoClicker", M,
             L{"autoclicker.exe", "op autoclicker.exe", "gs autoclicker.exe", "murgee autoclicker.exe", "fastclicker.exe"},
             L{"autoclicker", "op autoclicker", "gs autoclicker"}, {}, {}, {}, "Внешний автокликер", std::nullopt}},
      {120, {"Injector", H, L{"injector.exe", "dllinjector.exe", "xenos.exe", "extreme injector.exe"},
             L{"injector", "xenos injector", "extreme injector"}, {}, {}, {}, "Инжектор DLL", std::nullopt}},
      {122, {"Hitbox DLL", C, {}, {}, L{"11max_align_t"}, {}, {}, "Hitbox DLL-инжект (11max_align_t)", std::nullopt}},
      {190, {"Shellbag Cleaner", H, L{"shellbag_analyzer_cleaner.ini"}, {}, L{"shellbag_analyzer", "shellbag cleaner"},
             {}, {}, "Следы чистки shellbag (shellbag_analyzer_cleaner)", std::nullopt}},
      {193, {"Kami Client", C, {}, {}, L{"kami", "kami client"}, L{"kami", "kami client"}, {},
             "Чит / клиент — Kami Client", std::nullopt}},
      {240, {"EditMe DLL", C, L{"editme.dll", "EdItMe.dll"}, {}, L{"editme.dll", "editme"}, L{"editme.dll", "editme"},
             {}, "Чит / клиент — EditMe DLL", std::nullopt}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    const CheatSignature& got = entry(c.number);
    // Comparing field by field makes a failure name the column that differs, under the entry
    // number from SCOPED_TRACE.
    EXPECT_EQ(got.name, c.expected.name);
    EXPECT_EQ(got.level, c.expected.level);
    EXPECT_EQ(got.file_names, c.expected.file_names);
    EXPECT_EQ(got.artifact_names, c.expected.artifact_names);
    EXPECT_EQ(got.keywords, c.expected.keywords);
    EXPECT_EQ(got.jar_markers, c.expected.jar_markers);
    EXPECT_EQ(got.mod_ids, c.expected.mod_ids);
    EXPECT_EQ(got.description, c.expected.description);
    // A banned entry must match its days exactly; an unbanned one must hold std::nullopt.
    EXPECT_EQ(got.ban_days, c.expected.ban_days);
  }
  // Entry 111, the second Baritone entry: high, its own two markers.
  EXPECT_EQ(entry(111).level, ThreatLevel::high);
  EXPECT_EQ(entry(111).jar_markers, (L{"baritone.launch", "baritone.api"}));
}

}  // namespace
}  // namespace kestrel
