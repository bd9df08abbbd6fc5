// The JAR detectors and their tables. Every table string is lower case and
// is compared with lower-cased data.
#include "analyze/jar_detectors.h"

#include <algorithm>
#include <cstdint>

#include "analyze/nested_archives.h"
#include "base/text.h"
#include "detect/false_positive.h"
#include "detect/multi_pattern.h"
#include "detect/rules.h"
#include "platform/unicode.h"

namespace kestrel {
namespace {

// A plain, case-sensitive substring test. Callers fold both sides to lower case first, and that
// folding is what makes the comparisons ignore case.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Non-overlapping occurrences of `needle` in `text`; on lower-cased text and
// a lower-case needle this is count_icase, without folding every byte again.
std::int32_t count_plain(std::string_view text, std::string_view needle) {
  // Without this guard, find of an empty needle would return the start position every time, and
  // the loop below would never move forward.
  if (needle.empty()) return 0;
  std::int32_t count = 0;
  // Each search starts after the end of the previous match, so matches never overlap: in "aaaa"
  // the needle "aa" counts 2, not 3.
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// The obfuscated client's main package: its developer's handle, then the
// client's own name.
constexpr const char* kMonoPackage = "monodev/monodlc";
// The dotted spelling only appears in the text of a finding's description. Entry names are matched
// with the slash form above.
constexpr const char* kMonoPackageDotted = "monodev.monodlc";

// The Java-agent client's developer, as spelled in its add-on metadata, and
// the host the add-on is downloaded from.
constexpr const char* kDoomsdayDeveloper[] = {"doomsdaydev", "doomsday_dev"};
constexpr const char* kDoomsdayAddonHost = "Doomsday addon (doomsdaydev.invalid)";

// A row matches when any archive entry name contains its fragment. detect_inject reports only the
// first row that matches, in table order, so the order of rows decides which finding is given.
struct InjectPath {
  const char* threat_name;
  const char* description;
  const char* fragment;
};

// has_fragment lower-cases the fragment but not the entries, so these rows match only when the
// entry names are already lower case. Each fragment is a substring, so "chs/main" also matches
// "chs/main.class" or a deeper path that holds it.
constexpr InjectPath kInjectPaths[] = {
    {"Bushroot HB", "Пакет me/bushroot/hb", "me/bushroot/hb/"},
    {"Wao Hitboxes", "Wao silent hitbox cheat", "com/wao/silent/"},
    {"Injected ChestStealer", "ChestStealer в examplemod", "examplemod/module/imlp/cheststealer"},
    {"Injected Cheat Mod", "examplemod cheat framework", "com/example/examplemod/module/"},
    {"Hook Inject", "HookHandler inject", "net/minecraft/render/hookhandler"},
    {"QuickAutoMyst", "Shader-cheat QuickAutoMyst", "assets/minecraft/fragment/aqua.frag"},
    {"ThunderHack", "ThunderHack client", "thunder/hack/"},
    {"Quick Client", "Quick mine cheat client", "quick/mine/"},
    {"Virgin Client", "Virgin/ChainLibs client", "org/chainlibs/module/impl/"},
    {"VenusFree", "VenusFree client", "assets/minecraft/venusfr/"},
    {"CatLean", "CatLean cheat client", "funny/catlean/"},
    {"Hitbox Inject", "chs/Main inject", "chs/main"},
    {"Hitbox Inject", "chs/Profiler inject", "chs/profiler"},
    {"AutoBuy v2", "AutoBuy v2 chs/90", "chs/90"},
    {"Author Cheat Mod", "Author Cheat Mod package", "authorcheatmod/"},
    {"TopkaHitboxes", "GlowFilter class path", "topkahitboxes/helpers/render/glowfilter"},
};

// A row matches when its marker appears in the lower-cased class text joined with the manifest.
// The single automaton pass in detect_inject finds these.
struct InjectBlob {
  const char* threat_name;
  const char* description;
  const char* marker;
};

// This is built at run time, so the table below cannot be constexpr and holds a pointer into this
// string. It is defined first because objects in one file are initialized in order of definition,
// so the string exists before the table reads c_str().
const std::string kTwentyDollars(20, '$');

// detect_inject walks this table in order and reports only the first row whose marker is present,
// so each archive gets at most one finding from it.
const InjectBlob kInjectBlobs[] = {
    {"Hitbox Inject", "hitboxdev", "hitboxdev"},
    {"TopkaHitboxes", "TopkaHitboxes GlowFilter", "topkahitboxes"},
    {"Cortex Client", "api.cortexclient.invalid", "api.cortexclient.invalid"},
    {"Troxill", "Troxill Free", "troxill"},
    {"Troxill", "Troxill Crack", "troxillcrack"},
    {"Troxill", "Troxill obfuscated", "7ba{vsdkvhd}o}w"},
    {"Troxill", "Troxill Beta", "renderstate$$lambda"},
    {"CapiList Inject", "NekoClient", "nekoclient"},
    {"DreamPoolHack", "triggerbot", "dreampool"},
    {"DreamPoolHack", "forge.commons", "forge.commons."},
    {"GlowEsp", "GlowEsp inject", "glowesp"},
    {"Rich Free", "Rich Free client", "richfree"},
    {"Celestial", "Celestial client", "celestialrecode"},
    {"Francium", "Self Destruct", "self destruct"},
    {"Blessed Crack", "Blessed crack", "blessedcrack"},
    {"Squad Client", "x/mo/c", "x/mo/c"},
    {"JAR to DLL Converter", "jar2dll", "jar2dll"},
    {"JAR to DLL Converter", "jartodll", "jartodll"},
    {"LabyMod Hitboxes", "BaoBab", "baobab:"},
    {"LabyMod Hitboxes", "b/time", "b/time"},
    {"Author Cheat Mod", "Author Cheat Mod marker", "authorcheatmod"},
    {"sjuuOiqotmus Cheat", "sjuuOiqotmus", "sjuuoiqotmus"},
    {"Doomsday Client", "Doomsday obf", "0a[[0b0r"},
    {"Doomsday Client", "CvOAhgmhAixPvZnFDRN", "cvoahgmhaixpvznfdrn"},
    {"Media Cheat Carrier", "stubborn-media.invalid", "stubborn-media.invalid"},
    {"Hitbox Inject", "paster idi naxuy", "paster idi naxuy"},
    {"Hitbox Inject", "Xaero $ disguise", kTwentyDollars.c_str()},
    {"CreativeCore Inject", "GuiSlider inject", "guislider;)v"},
    {"Hitbox Inject", "Hitbox SIZE", "hitbox [size"},
    {"Troxill", "Troxill Free marker", "[]_^a^yzaxayaza["},
    {"Troxill", "Troxill Legit marker", "xax[xaxa[xazax"},
};

// If any of these is a substring of the lower-cased path, run_class_string_detectors skips the
// file, unless the path contains "[capilist]". Short tokens such as "iris" or "jei" also match
// inside longer words.
constexpr const char* kLegitTokens[] = {
    "neat",         "clumps",        "lithium",    "sodium",   "iris",      "optifine",         "jei",
    "wthit",        "journeymap",    "xaero",      "betterpvp", "smoothboot", "fabric-api",      "apotheosis",
    "apotheotic",   "betterthirdperson", "creativecore", "clearspam", "splitchat", "sulfuric", "phantasm",
    "curios",       "geckolib",      "mantle",     "placebo",  "attack-on-titan", "attackontitan", "findlist",
    "rgparse",      "clump",
};

// Unlike the tokens above, any of these skips the class-string detectors even when the path is
// marked "[capilist]".
constexpr const char* kSkipFragments[] = {
    "voicechat",  "simplevoicechat", "plasmovoice", "alwaysshownames", "vision-",     "replaymod",
    "fabric-api", "forge-",          "sodium",      "iris",            "apotheosis",  "apotheotic",
    "betterthirdperson", "creativecore", "clearspam", "splitchat",     "sulfuric",    "phantasm",
    "curios",     "geckolib",        "mantle",      "placebo",         "attack-on-titan", "attackontitan",
    "findlist",   "rgparse",
};

// min_count is the number of non-overlapping occurrences needed in the lower-cased blob. For
// example, "stafflist" must appear 3 times before it is reported.
struct CountedMarker {
  const char* threat_name;
  const char* description;
  const char* marker;
  std::int32_t min_count;
};

// Each row is judged on its own, so one blob can produce several findings here. When the count is
// above 1, "(xN)" is added to the description.
constexpr CountedMarker kCountedMarkers[] = {
    {"AutoAttack", "Auto Attack в bytecode", "autoattack", 1},
    {"AutoAttack", "AttackEntityEvent hook", "attackentityevent", 1},
    {"Staff List", "Staff List (детект стаффа)", "stafflist", 3},
    {"GlowEsp", "Glow/ESP render hook", "renderentityevent", 1},
    {"Francium", "Self Destruct marker", "self destruct", 1},
    {"Squad Client", "x/mo/c marker", "x/mo/c", 1},
    {"AutoBuy v2", "chs/90 marker", "chs/90", 1},
    {"DreamPoolHack", "TriggerBOT marker", "triggerbot", 1},
    {"sjuuOiqotmus Cheat", "sjuuOiqotmus", "sjuuoiqotmus", 1},
};

// Every marker the detectors look for in an archive's text, in one
// automaton: one pass over the text tells which occur (and where first),
// instead of one pass per marker. Counting then only visits markers found.
struct MarkerIndex {
  // This holds every marker below. Each PatternId field is the id returned when its marker was
  // added.
  MultiPattern automaton;
  // Indexed like kInjectBlobs, so row i of the table pairs with inject_blobs[i].
  std::vector<PatternId> inject_blobs;  // per row of kInjectBlobs
  PatternId vertzah = 0, hitbox = 0, reach = 0, blessed_space = 0, blessed = 0;
  // Indexed like kCountedMarkers.
  std::vector<PatternId> counted;  // per row of kCountedMarkers
  PatternId axis = 0, render_player = 0;
  // Per JAR content rule: its patterns lower-cased; an empty pattern is never found.
  std::vector<std::vector<std::string>> rule_patterns;
  // For an empty pattern the id is 0. It is never looked up, because apply_content_rules checks
  // rule_empty first.
  std::vector<std::vector<PatternId>> rule_ids;
  std::vector<std::vector<bool>> rule_empty;
};

const MarkerIndex& marker_index() {
  // The index is built on the first call and shared by all later ones. C++ initializes a
  // function-local static exactly once, even when several threads call at the same time.
  static const MarkerIndex index = [] {
    MarkerIndex m;
    // Ids are pushed in table order, which keeps the per-row vectors lined up with their tables.
    for (const InjectBlob& row : kInjectBlobs) m.inject_blobs.push_back(m.automaton.add(row.marker));
    m.vertzah = m.automaton.add("vertzah");
    m.hitbox = m.automaton.add("hitbox:");
    m.reach = m.automaton.add("reach:");
    m.blessed_space = m.automaton.add("blessed crack");
    m.blessed = m.automaton.add("blessedcrack");
    for (const CountedMarker& row : kCountedMarkers) m.counted.push_back(m.automaton.add(row.marker));
    m.axis = m.automaton.add("axisalignedbb");
    m.render_player = m.automaton.add("renderplayerevent");
    for (const PatternRule& rule : jar_content_rules()) {
      std::vector<std::string> patterns;
      std::vector<PatternId> ids;
      std::vector<bool> empty;
      for (const std::string& p : rule.patterns) {
        // Rule patterns are lower-cased because the text they are searched in is lower-cased.
        // count_found also needs this stored copy to count occurrences.
        patterns.push_back(to_lower(p));
        empty.push_back(p.empty());
        // Empty patterns are never added to the automaton. They are recorded as empty and given
        // the placeholder id 0.
        ids.push_back(p.empty() ? 0 : m.automaton.add(patterns.back()));
      }
      m.rule_patterns.push_back(std::move(patterns));
      m.rule_ids.push_back(std::move(ids));
      m.rule_empty.push_back(std::move(empty));
    }
    // build() is called after the last add, so every id handed out above belongs to the finished
    // automaton.
    m.automaton.build();
    return m;
  }();
  return index;
}

// The markers found in `lower_text` (already lower-cased).
FirstHits find_markers(std::string_view lower_text) {
  FirstHits hits;
  // This is one pass over the text. For each marker present, it records where the marker first
  // occurs.
  marker_index().automaton.scan(lower_text, MultiPattern::View::folded, hits);
  return hits;
}

// FirstHits::find gives the first position of the pattern, or npos when it does not occur.
bool found(const FirstHits& hits, PatternId id) { return hits.find(id) != FirstHits::npos; }

// count_plain from the first occurrence on; 0 when there is none.
std::int32_t count_found(const FirstHits& hits, PatternId id, std::string_view text, std::string_view marker) {
  const std::size_t first = hits.find(id);
  // Counting starts at the first occurrence, so the text before it, which holds no match, is not
  // searched again. For example, if the first match is at 1000, only text.substr(1000) is scanned.
  return first == FirstHits::npos ? 0 : count_plain(text.substr(first), marker);
}

// This takes a plain function pointer. The lambdas passed in capture nothing, so they convert to
// one.
bool any_entry(const std::vector<std::string>& entries, bool (*test)(const std::string&)) {
  return std::any_of(entries.begin(), entries.end(), test);
}

void detect_doomsday(const JarScanData& data, std::vector<ScanHit>& hits) {
  const std::string& json = data.json_text;
  // Only one description is chosen. It comes from the first branch that matches: developer names
  // in the metadata first, then a generic name, then combinations of manifest, entries and
  // metadata. An empty description means no finding.
  std::string description;
  if (contains(json, kDoomsdayDeveloper[0]) || contains(json, kDoomsdayDeveloper[1])) {
    description = kDoomsdayAddonHost;
  } else if (contains(json, "doomsday")) {
    description = "Doomsday metadata";
  } else {
    // Both manifest lines must be present. They are written in lower case, so they match only a
    // lower-cased manifest.
    const bool agent =
        contains(data.manifest, "premain-class: net.java") && contains(data.manifest, "can-retransform-classes: true");
    const bool mod_d = has_fragment(data.entries, "mod_d.class");
    const bool net_java_class = any_entry(data.entries, [](const std::string& e) {
      return e.starts_with("net/java/") && ends_with_icase(e, ".class");
    });
    const bool addons = has_fragment(data.entries, "addon3.json") && has_fragment(data.entries, "addon4.json");
    // Only two spellings of the id member are recognized: with no space after the colon, or with
    // exactly one space.
    const bool id_dd = contains(json, "\"id\":\"dd\"") || contains(json, "\"id\": \"dd\"");
    const bool net_java = contains(json, "net.java");
    // The branches run from strongest evidence to weakest. A JAR that meets several conditions
    // gets the description of the first one.
    if (agent && mod_d && id_dd) {
      description = "Doomsday Java Agent (mod id dd)";
    } else if (agent && net_java_class && (id_dd || net_java)) {
      description = "Doomsday inject (Premain-Class net.java)";
    } else if (id_dd && mod_d && addons && net_java) {
      description = "Doomsday structure (dd + addon modules)";
    } else if (mod_d && addons && net_java) {
      description = "Doomsday addon modules (net.java)";
    } else if (has_fragment(data.entries, "cvoahgmhaixpvznfdrn") ||
               contains(json + data.manifest, "cvoahgmhaixpvznfdrn")) {
      description = "Doomsday fingerprint CvOAhgmhAixPvZnFDRN";
    }
  }
  if (!description.empty()) {
    push(ThreatLevel::critical, "Doomsday Client", kMatchFingerprint, data.path, description, hits);
  }
}

// A Java agent is code the JVM runs before the game, with the power to
// rewrite any class it loads. Libraries ship agents too (byte-buddy-agent,
// aspectjweaver, profilers), and those know nothing of the game. A cheat's
// agent rewrites the game's classes, so it names them, or it is a mod as
// well: an agent manifest together with the game's packages or a mod
// loader's metadata is the cheat's evidence.
constexpr const char* kAgentHeaders[] = {"premain-class:", "agent-class:", "launcher-agent-class:"};
constexpr const char* kGamePackages[] = {"net/minecraft/", "com/mojang/", "net/fabricmc/", "net/minecraftforge/",
                                         "cpw/mods/", "org/quiltmc/"};
constexpr const char* kModMetadata[] = {"fabric.mod.json", "quilt.mod.json", "meta-inf/mods.toml", "mcmod.info"};

bool has_agent_header(const std::string& manifest) {
  // Headers are tested only at the start of a line, so a header name inside another header's value
  // does not count. For "main-class: a\npremain-class: b", the second line starts just after the
  // '\n' and matches.
  std::size_t line = 0;
  while (line < manifest.size()) {
    const std::string_view rest = std::string_view(manifest).substr(line);
    for (const char* header : kAgentHeaders) {
      if (rest.starts_with(header)) return true;
    }
    const std::size_t next = manifest.find('\n', line);
    if (next == std::string::npos) break;
    line = next + 1;
  }
  return false;
}

void detect_game_agent(const JarScanData& data, std::vector<ScanHit>& hits) {
  // An agent header alone is not enough. The code below also requires a sign that the JAR concerns
  // the game.
  if (!has_agent_header(data.manifest)) return;
  const bool names_game = std::any_of(std::begin(kGamePackages), std::end(kGamePackages), [&](const char* p) {
    return has_fragment(data.entries, p);
  });
  const bool is_mod = std::any_of(data.entries.begin(), data.entries.end(), [](const std::string& e) {
    // This is exact equality, so only metadata files at the archive root count.
    // "x/fabric.mod.json" does not.
    return std::any_of(std::begin(kModMetadata), std::end(kModMetadata), [&](const char* m) { return e == m; });
  });
  bool refers_to_game = false;
  // The blob is copied and lower-cased only when the cheaper entry tests have both failed.
  if (!names_game && !is_mod) {
    const std::string blob = to_lower(data.blob);
    refers_to_game = std::any_of(std::begin(kGamePackages), std::end(kGamePackages),
                                 [&](const char* p) { return contains(blob, p); });
  }
  if (!names_game && !is_mod && !refers_to_game) return;
  // The description says whether the agent came with mod metadata, or only with the game's
  // packages, whether named in entries or in the class text.
  push(ThreatLevel::critical, "Java Agent Inject", kMatchInject, data.path,
       is_mod ? "Java agent in a mod (Premain-Class / Agent-Class)"
              : "Java agent that rewrites the game's classes (Premain-Class / Agent-Class)",
       hits);
}

void detect_monodlc(const JarScanData& data, std::vector<ScanHit>& hits) {
  const std::string p = kMonoPackage;
  // These run from specific classes down to the bare package, whose last row matches any entry
  // under it. The first row found gives the only finding.
  const std::pair<std::string, std::string> markers[] = {
      {p + "/client/nightdlc.class", "NightDLC main class"},
      {p + "/client/clickguiscreen.class", "ClickGUI"},
      {p + "/client/managers/module/impl/combat/attackaura.class", "AttackAura module"},
      {p + "/common/impl/viaversion/viamcp.class", "ViaMCP"},
      {"dev/monodlc/launcher/", "MonoDLC launcher"},
      {p + "/", std::string(kMonoPackageDotted) + " package"},
  };
  for (const auto& [marker, description] : markers) {
    if (has_fragment(data.entries, marker)) {
      push(ThreatLevel::critical, "MonoDLC", kMatchFingerprint, data.path, description, hits);
      return;
    }
  }
}

bool is_obfuscated_name(std::string_view name) {
  // True for a non-empty name made only of the characters '1', 'I', 'L', 'i' and 'l', such as
  // "lIl1".
  return !name.empty() && name.find_first_not_of("1ILil") == std::string_view::npos;
}

void detect_inject(const JarScanData& data, std::vector<ScanHit>& hits) {
  // report returns void, so "return report(...)" both records the finding and ends the function.
  // The function therefore adds at most one finding.
  const auto report = [&](const char* threat, std::string_view type, const std::string& description) {
    push(ThreatLevel::critical, threat, type, data.path, description, hits);
  };
  for (const InjectPath& row : kInjectPaths) {
    if (has_fragment(data.entries, row.fragment)) return report(row.threat_name, kMatchInject, row.description);
  }
  const MarkerIndex& index = marker_index();
  // Blob and manifest are joined before lowering, so a single automaton pass covers both.
  const FirstHits x = find_markers(to_lower(data.blob + data.manifest));
  for (std::size_t i = 0; i < std::size(kInjectBlobs); ++i) {
    if (found(x, index.inject_blobs[i])) {
      return report(kInjectBlobs[i].threat_name, kMatchFingerprint, kInjectBlobs[i].description);
    }
  }
  // All three markers must be present. They may appear anywhere in the text, in any order.
  if (found(x, index.vertzah) && found(x, index.hitbox) && found(x, index.reach)) {
    return report("Vertzah Client", kMatchFingerprint, "Vertzah Hitbox/Reach");
  }
  if (found(x, index.blessed_space) || found(x, index.blessed)) {
    return report("Blessed Crack", kMatchFingerprint, "Blessed Crack");
  }
  const auto fragments = std::count_if(data.entries.begin(), data.entries.end(), [](const std::string& e) {
    return e.starts_with("assets/minecraft/fragment/") && ends_with_icase(e, ".frag");
  });
  // At least three .frag entries under the game's fragment folder, plus "mixintweaker" in the
  // manifest.
  if (fragments >= 3 && contains(data.manifest, "mixintweaker")) {
    return report("QuickAutoMyst", kMatchInject, "Mixin + shader fragments");
  }
  if (contains(data.manifest, "examplemodsareus") || contains(data.manifest, "minecraftrendersareus")) {
    std::size_t classes = 0;
    std::size_t obfuscated = 0;
    for (const std::string& e : data.entries) {
      if (!ends_with_icase(e, ".class")) continue;
      const std::size_t slash = e.rfind('/');
      // This skips entries whose folder part itself contains '/'. Only classes at the root or one
      // folder deep are counted: "a.class" and "p/a.class" count, "p/q/a.class" does not.
      if (slash != std::string::npos && e.substr(0, slash).find('/') != std::string::npos) continue;
      ++classes;
      const std::string file = slash == std::string::npos ? e : e.substr(slash + 1);
      // Dropping 6 characters removes ".class". ends_with_icase guarantees that the file name has
      // at least that many.
      if (is_obfuscated_name(std::string_view(file).substr(0, file.size() - 6))) ++obfuscated;
    }
    const bool fires = classes > 4 && (classes < 8 ? obfuscated >= 3 : obfuscated >= classes / 2);
    if (fires) {
      return report("CapiList Inject", kMatchInject,
                   contains(data.manifest, "clowdy") ? "ClowdyLite obfuscated inject"
                                                     : "Obfuscated root classes (examplemod inject)");
    }
  }
}

int level_score(ThreatLevel level) {
  const auto v = static_cast<std::int32_t>(level);
  // Levels 0 to 3 map to 4000, 3000, 2000 and 1000, so a lower level value ranks higher. Any other
  // value scores 0. As long as keep_rank stays below 1000, the level decides first and keep_rank
  // only breaks ties.
  return v >= 0 && v < 4 ? (4 - v) * 1000 : 0;
}

void push_rule_hit(const PatternRule& rule, const std::string& path, const std::string& description,
                   std::vector<ScanHit>& hits) {
  // Unlike push, the level comes through rule_level and the match type comes from the rule itself.
  hits.push_back(ScanHit{rule.name, rule_level(rule.level), path, rule.match_type, description, std::nullopt});
}

// contains_icase and count_icase over the text, answered from one pass of
// the marker automaton over its lower-cased copy.
void apply_content_rules(const std::string& text, const std::string& path, std::vector<ScanHit>& hits) {
  const std::string lower = to_lower(text);
  const MarkerIndex& index = marker_index();
  const FirstHits t = find_markers(lower);
  const std::vector<PatternRule>& rules = jar_content_rules();
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const PatternRule& rule = rules[r];
    // A rule's empty pattern counts as absent.
    const auto present = [&](std::size_t i) { return !index.rule_empty[r][i] && found(t, index.rule_ids[r][i]); };
    bool fires = false;
    // A rule with two or more patterns fires when all of them are present, whatever the counts. A
    // rule with one pattern needs at least min_count occurrences: with min_count 3 and two
    // occurrences, it stays silent. A rule with no patterns never fires.
    if (rule.patterns.size() >= 2) {
      fires = true;
      for (std::size_t i = 0; i < rule.patterns.size() && fires; ++i) fires = present(i);
    } else if (rule.patterns.size() == 1) {
      fires = present(0) &&
              count_found(t, index.rule_ids[r][0], lower, index.rule_patterns[r][0]) >= rule.min_count;
    }
    // The path appears twice: as the finding's path and after " — " in its description.
    if (fires) push_rule_hit(rule, path, rule.description + " — " + path, hits);
  }
}

}  // namespace

void push(ThreatLevel level, const std::string& threat_name, std::string_view match_type, const std::string& path,
          const std::string& description, std::vector<ScanHit>& hits) {
  // Only the text of match_type is kept. The last field of every finding made here is left empty.
  hits.push_back(ScanHit{threat_name, level, path, std::string(match_type), description, std::nullopt});
}

bool has_fragment(const std::vector<std::string>& entries, const std::string& fragment) {
  // Only the fragment is lower-cased. Entries are compared as they are stored.
  const std::string f = to_lower(fragment);
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return contains(e, f); });
}

void apply_matcher_hits(const SignatureMatcher& matcher, const std::string& path, const MatchList& matches,
                        std::vector<ScanHit>& hits) {
  if (matches.empty()) return;
  // A harmless path clears names; what the file holds counts all the same.
  const bool harmless_path = is_false_positive_path(path);
  const SignatureMatch* best = nullptr;
  int best_score = -1;
  // Only the single best match is applied. Because the test is strict, an equal score never
  // replaces an earlier match, so the first best one wins. If every match was dropped, nothing is
  // added.
  for (const SignatureMatch& m : matches) {
    if (harmless_path && !judged_by_content(evidence_of(m.match_type))) continue;
    const int score = level_score(m.signature->level) + static_cast<int>(evidence_info(evidence_of(m.match_type)).keep_rank);
    if (score > best_score) {
      best = &m;
      best_score = score;
    }
  }
  if (best != nullptr) matcher.apply_hit(*best->signature, best->match_type, path, "", hits);
}

void run_specialized_jar_detectors(const JarScanData& data, std::vector<ScanHit>& hits) {
  // Each detector adds at most one finding, so this adds up to four, in this order.
  detect_doomsday(data, hits);
  detect_monodlc(data, hits);
  detect_inject(data, hits);
  detect_game_agent(data, hits);
}

void run_class_string_detectors(const JarScanData& data, std::vector<ScanHit>& hits) {
  const std::string lpath = to_lower(data.path);
  const bool legit = std::any_of(std::begin(kLegitTokens), std::end(kLegitTokens),
                                 [&](const char* t) { return contains(lpath, t); });
  if (legit && !contains(data.path, "[capilist]")) return;
  if (std::any_of(std::begin(kSkipFragments), std::end(kSkipFragments),
                  [&](const char* f) { return contains(lpath, f); })) {
    return;
  }
  const std::string b = to_lower(data.blob);
  const MarkerIndex& index = marker_index();
  const FirstHits found_in_b = find_markers(b);
  // Each row is counted separately and may add its own high-level finding.
  for (std::size_t i = 0; i < std::size(kCountedMarkers); ++i) {
    const CountedMarker& row = kCountedMarkers[i];
    const std::int32_t n = count_found(found_in_b, index.counted[i], b, row.marker);
    if (n < row.min_count) continue;
    std::string description = row.description;
    if (n > 1) description += " (x" + std::to_string(n) + ")";
    push(ThreatLevel::high, row.threat_name, kMatchSuspicions, data.path, description, hits);
  }
  if (contains(lpath, "[capilist]")) {
    const std::int32_t boxes = count_found(found_in_b, index.axis, b, "axisalignedbb");
    // 20 or more boxes together with the render hook gives the first description. For example, 15
    // boxes alone falls to the second branch, and 11 gives nothing.
    if (boxes >= 20 && found(found_in_b, index.render_player)) {
      push(ThreatLevel::critical, "Hitbox Inject", kMatchSuspicions, data.path,
           "AxisAlignedBB x" + std::to_string(boxes) + " + RenderPlayerEvent", hits);
    } else if (boxes >= 12) {
      push(ThreatLevel::critical, "Hitbox Inject", kMatchSuspicions, data.path,
           "AxisAlignedBB x" + std::to_string(boxes) + " (CapiList)", hits);
    }
  }
}

void judge_jar_data(const SignatureMatcher& matcher, const JarScanData& data, bool fast, std::vector<ScanHit>& hits) {
  run_specialized_jar_detectors(data, hits);
  apply_matcher_hits(matcher, data.path, matcher.match_jar_entries(data.entries), hits);
  // In fast mode only the detectors and entry-name matching run. Fast filling leaves the blob and
  // the JSON text empty, and the class-string and content passes are skipped.
  if (!fast) {
    run_class_string_detectors(data, hits);
    // Class text and JSON text are joined so one matcher pass and one content-rule pass cover
    // both.
    const std::string text = data.blob + data.json_text;
    apply_matcher_hits(matcher, data.path, matcher.match_jar_blob(text), hits);
    apply_content_rules(text, data.path, hits);
  }
}

bool analyze_jar_file(const std::filesystem::path& path, std::vector<ScanHit>& hits) {
  try {
    const std::string upath = platform::path_to_utf8(path);
    const SignatureMatcher matcher;
    // A well-known mod's name clears the name, not what the file holds.
    if (!is_whitelisted_mod_path(upath)) {
      apply_matcher_hits(matcher, upath, matcher.match_file_name(final_component(upath)), hits);
    }

    const std::string lpath = to_lower(upath);
    // JARs under a libraries folder, written with either slash style, are read and judged in fast
    // mode.
    const bool fast = contains(lpath, "\\libraries\\") || contains(lpath, "/libraries/");
    JarScanData data;
    // If the archive cannot be read, false is returned. Any name finding added above stays in
    // hits.
    if (!fill_jar_data_from_path(path, data, fast)) return false;
    judge_jar_data(matcher, data, fast, hits);

    // Bundled JARs (META-INF/jars/, META-INF/jarjar/, or anywhere): the file
    // is read once more only when it holds some.
    if (!fast && std::any_of(data.entries.begin(), data.entries.end(),
                             [](const std::string& e) { return is_packed_archive_name(e); })) {
      if (const auto bytes = read_archive_file(path, kJarMaxBytes)) {
        // Each JAR gets a fresh default budget for its packed archives, which starts at depth 1.
        NestedBudget budget;
        judge_packed_archives(*bytes, upath, 1, budget, hits);
      }
    }
    return true;
  } catch (...) {
    return false;  // memory exhaustion: the findings made so far stay
  }
}

}  // namespace kestrel
