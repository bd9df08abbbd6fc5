// The file-name and JAR content rule tables.
#include "detect/rules.h"

namespace kestrel {
namespace {

// Computed once, when this file's namespace-scope objects are initialized, and copied into the
// match_type of each rule built below, so every rule of one kind carries the same text.
const std::string kFileName = evidence_text(Evidence::file_name);
const std::string kJarContent = evidence_text(Evidence::jar_content);
const std::string kSuspicion = evidence_text(Evidence::suspicions);

// The catalogue's name for the forbidden cheat mod that circulates under its
// author's name (entry 130); both tables have a rule for it.
constexpr const char kAuthorCheatMod[] = "Author Cheat Mod";

}  // namespace

// Each row lists, in order: threat name, level word, match type, description label, patterns and
// min_count; every row here uses min_count 1. The rows are built once, on the first call, and a
// file name can fire several rows: "wurst.jar" fires only Wurst Client, but a name holding both
// "impactclient" and "cortex" fires Impact Client and Cortex Client.
const std::vector<PatternRule>& file_name_rules() {
  static const std::vector<PatternRule> rules = {
      {"Impact Client", "critical", kFileName, "Impact", {"impactclient", "impact.jar"}, 1},
      {"Wurst Client", "critical", kFileName, "Wurst", {"wurstclient", "wurst.jar"}, 1},
      {"Meteor Client", "critical", kFileName, "Meteor", {"meteorclient", "meteor-client"}, 1},
      {"Doomsday Client", "critical", kFileName, "Doomsday", {"doomsday", "l4i9wu3cfmp", "4hb4p"}, 1},
      {"MonoDLC", "critical", kFileName, "MonoDLC", {"monodlc", "nightdlc", "monoless"}, 1},
      {"VenusFree", "critical", kFileName, "VenusFree", {"venusfree", "venusfr"}, 1},
      {"Matix Client", "critical", kFileName, "Matix", {"matix", "clarinet"}, 1},
      {"WexSide", "critical", kFileName, "WexSide", {"wexside"}, 1},
      {"Nursultan", "high", kFileName, "Nursultan", {"nursultan"}, 1},
      {"CapiList Inject", "critical", kFileName, "CapiList", {"capilist", "pseudoshulker"}, 1},
      {"Expensive", "critical", kFileName, "Expensive", {"expensive", "babkalogs"}, 1},
      {"Cortex Client", "critical", kFileName, "Cortex", {"cortexclient", "cortex"}, 1},
      {"Troxill", "critical", kFileName, "Troxill", {"troxill"}, 1},
      {"XRay Ultimate Pack", "critical", kFileName, "X-Ray pack", {"xray_ultimate"}, 1},
      {"Francium", "critical", kFileName, "Francium", {"francium"}, 1},
      {"Blessed Crack", "critical", kFileName, "Blessed", {"blessedcrack", "blessed crack"}, 1},
      {"Squad Client", "critical", kFileName, "Squad", {"squadclient", "squad free"}, 1},
      {"Vertzah Client", "critical", kFileName, "Vertzah", {"vertzah"}, 1},
      {"JAR to DLL Converter", "critical", kFileName, "JAR→DLL", {"jar2dll", "jartodll"}, 1},
      {kAuthorCheatMod, "critical", kFileName, "Author Cheat", {"authorcheat", "author_cheat"}, 1},
      {"MoonHack", "critical", kFileName, "MoonHack", {"moonhack"}, 1},
      {"Feather Client", "critical", kFileName, "Feather", {"featherclient"}, 1},
      {"Zeus Client", "critical", kFileName, "Zeus", {"zeusclient"}, 1},
      {"NeverHook", "critical", kFileName, "NeverHook", {"neverhook"}, 1},
      {"NightWare", "critical", kFileName, "NightWare", {"nightware"}, 1},
      {"Nodus", "critical", kFileName, "Nodus", {"nodus"}, 1},
      {"FuzeClient", "critical", kFileName, "Fuze", {"fuzeclient"}, 1},
      {"Shellbag Cleaner", "high", kFileName, "Shellbag", {"shellbag_analyzer"}, 1},
      {"SimpleUnlocker", "high", kFileName, "SimpleUnlocker", {"simpleunlocker"}, 1},
  };
  // The reference points at the function-local static, so callers may keep it and pointers into it
  // for the rest of the program.
  return rules;
}

// Two or more patterns in a row must all occur for it to fire: "Hitbox Inject" needs both
// "chs/main" and "chs/profiler", and "Doomsday Client" needs all three of its patterns. A
// single-pattern row such as "Squad Client" fires on one occurrence, because its min_count is 1.
// AutoAttack and Staff List take the suspicions match type instead of the JAR content one. The
// kAuthorCheatMod row repeats the file-name table's name, so both tables' findings carry the same
// threat name.
const std::vector<PatternRule>& jar_content_rules() {
  static const std::vector<PatternRule> rules = {
      {"AutoAttack", "high", kSuspicion, "Auto Attack", {"autoattack", "auto attack"}, 1},
      {"Staff List", "high", kSuspicion, "Staff List", {"stafflist", "staff list"}, 1},
      {"Bushroot HB", "critical", kJarContent, "bushroot", {"me/bushroot/hb", "bushroot"}, 1},
      {"Doomsday Client", "critical", kJarContent, "Doomsday", {"cvoahgmhaixpvznfdrn", "doomsday", "0a[[0b0r"}, 1},
      {"MonoDLC", "critical", kJarContent, "MonoDLC", {"monodev/monodlc", "nightdlc"}, 1},
      {"Impact Client", "critical", kJarContent, "Impact", {"impactclient", "clienttweaker"}, 1},
      {"ThunderHack", "critical", kJarContent, "ThunderHack", {"thunder/hack"}, 1},
      {"VenusFree", "critical", kJarContent, "VenusFree", {"venusfr/"}, 1},
      {"WexSide", "critical", kJarContent, "WexSide", {"wexside", "dev/wexside"}, 1},
      {"CapiList Inject", "critical", kJarContent, "inject manifest", {"examplemodsareus", "minecraftrendersareus"}, 1},
      {"QuickAutoMyst", "critical", kJarContent, "shader cheat", {"assets/minecraft/fragment/aqua.frag"}, 1},
      {"Troxill", "critical", kJarContent, "Troxill", {"troxill", "troxillcrack", "7ba{vsdkvhd}o}w", "renderstate$$lambda"}, 1},
      {"Baritone / Fabritone", "high", kJarContent, "Baritone", {"baritone.launch", "baritone.api"}, 1},
      {"Francium", "critical", kJarContent, "Francium", {"self destruct", "francium"}, 1},
      {"Blessed Crack", "critical", kJarContent, "Blessed", {"blessedcrack", "blessed crack"}, 1},
      {"Squad Client", "critical", kJarContent, "Squad", {"x/mo/c"}, 1},
      {"Vertzah Client", "critical", kJarContent, "Vertzah", {"vertzah"}, 1},
      {"JAR to DLL Converter", "critical", kJarContent, "JAR→DLL", {"jar2dll", "jartodll"}, 1},
      {"LabyMod Hitboxes", "critical", kJarContent, "LabyMod HB", {"baobab:", "b/time"}, 1},
      {"AutoBuy v2", "critical", kJarContent, "AutoBuy v2", {"chs/90"}, 1},
      {kAuthorCheatMod, "critical", kJarContent, "Author Cheat", {"authorcheat", "author_cheat"}, 1},
      {"DreamPoolHack", "critical", kJarContent, "DreamPool", {"dreampool", "triggerbot", "forge.commons."}, 1},
      {"Forge ASM Inject", "critical", kJarContent, "Forge ASM", {"asmeventhandler.31.wait"}, 1},
      {"Hitbox Inject", "critical", kJarContent, "chs inject", {"chs/main", "chs/profiler"}, 1},
      {"sjuuOiqotmus Cheat", "critical", kJarContent, "sjuuOiqotmus", {"sjuuoiqotmus"}, 1},
      {"Media Cheat Carrier", "high", kJarContent, "stubborn", {"stubborn-media.invalid"}, 1},
  };
  // Same lifetime as the file-name table: built on first use, then read-only.
  return rules;
}

// Only exact lower-case words map to other levels; the tests run in order and stop at the first
// match.
ThreatLevel rule_level(const std::string& level_word) {
  // "Critical" with a capital letter fails this comparison and ends at the final return, so it
  // yields high, not critical.
  if (level_word == "critical") return ThreatLevel::critical;
  if (level_word == "medium") return ThreatLevel::medium;
  if (level_word == "low") return ThreatLevel::low;
  // Fallback for "high" itself and for any other word, empty or misspelled included: "hihg" and ""
  // both yield high, so a typo in a table never throws or drops a rule.
  return ThreatLevel::high;
}

}  // namespace kestrel
