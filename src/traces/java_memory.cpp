// Java process memory: which processes are sampled, and what a sample shows.
#include "traces/java_memory.h"

#include <set>
#include <utility>

#include "base/text.h"
#include "platform/process_memory.h"

namespace kestrel {

// Rows 4, 20, 26, 27, 31 and 32 carry descriptive values of our own, the
// same that the catalogue and the JAR tables use for these products (hosts
// under the reserved .invalid domain), so threat names join across tables.
const std::array<JavaMemoryRule, 48> kJavaMemoryRules = {{
    {"Doomsday Client", "0a[[0b0r[0b[[[[[r0c[", "Doomsday obfuscated marker"},
    {"Doomsday Client", "agmotcf(atsebsde1", "Doomsday obfuscated marker"},
    {"Doomsday Client", "grlrh]cipaymajsrqu[", "Doomsday obfuscated marker"},
    {"Cortex Client", "api.cortexclient.invalid", "Cortex API host api.cortexclient.invalid"},
    {"Cortex Client", "cortexclient", "Cortex client"},
    {"Cortex Legit", "cortex legit", "Cortex Legit"},
    {"Cortex ProstoCraft", "e s p", "Cortex ProstoCraft ESP"},
    {"Troxill", "7ba{vsdkvhd}o}w", "Troxill Free"},
    {"Troxill", "hba{vsdkvhduy{q", "Troxill Free"},
    {"Troxill", "fba{vsdkvhdpxhz", "Troxill Free"},
    {"Troxill", "aba{vsdkvhdnxhv", "Troxill Free"},
    {"Troxill", "r|~}xnpo>]_^'@ba", "Troxill Legit"},
    {"Troxill", "wyx-gih>rssk{||[", "Troxill Legit"},
    {"Troxill", "<j\\i^hmlp*$!7-*(", "Troxill Legit"},
    {"Troxill", "?9=?)\\xrbtixj^ewkwys", "Troxill Legit"},
    {"Troxill", "renderstate$$lambda", "Troxill Beta"},
    {"Squad Client", "x/mo/c", "Squad Client Free"},
    {"Francium", "self destruct", "Francium Self Destruct"},
    {"Blessed Crack", "blessedcrack", "Blessed crack"},
    {"Media Cheat Carrier", "stubborn-media.invalid", "Media cheat carrier stubborn-media.invalid"},
    {"Vertzah Client", "hitbox:", "Vertzah Hitbox"},
    {"Vertzah Client", "reach:", "Vertzah Reach"},
    {"Hitbox Inject", "chs/main", "Hitbox inject chs/Main"},
    {"Hitbox Inject", "chs/profiler", "Hitbox inject chs/Profiler"},
    {"Forge ASM Inject", "asmeventhandler.31.wait", "Forge ASMEventHandler.31.wait"},
    {"JAR to DLL Converter", "jar2dll", "JAR to DLL converter jar2dll"},
    {"JAR to DLL Converter", "jartodll", "JAR to DLL converter jartodll"},
    {"LabyMod Hitboxes", "baobab:", "LabyMod BaoBab hitbox"},
    {"LabyMod Hitboxes", "b/time", "LabyMod b/time hitbox"},
    {"AutoBuy v2", "chs/90", "AutoBuy v2 chs/90"},
    {"Utility Cheats Mod", "utilitycheats", "Utility Cheats Mod"},
    {"Author Cheat Mod", "authorcheat", "Author Cheat Mod"},
    {"DreamPoolHack", "dreampool", "DreamPool"},
    {"DreamPoolHack", "triggerbot", "DreamPool TriggerBOT"},
    {"DreamPoolHack", "forge.commons.", "DreamPool forge.commons"},
    {"sjuuOiqotmus Cheat", "sjuuoiqotmus", "Обфусцированный чит"},
    {"Java Agent Inject", "-javaagent:", "Java agent inject"},
    {"Java Agent Inject", "premain-class", "Premain-Class agent"},
    {"Java Agent Inject", "instrumentation", "Instrumentation agent"},
    {"Staff List", "stafflist", "Staff List"},
    {"AutoAttack", "autoattack", "AutoAttack"},
    {"Doomsday Client", "cvoahgmhaixpvznfdrn", "Doomsday fingerprint CvOAhgmhAixPvZnFDRN"},
    {"Troxill", "xax[xaxa[xazax", "Troxill Legit marker"},
    {"Troxill", "[]_^a^yzaxayaza[", "Troxill Free marker"},
    {"Hitbox Inject", "paster idi naxuy", "Hitbox paster marker"},
    {"Hitbox Inject", "$$$$$$$$$$$$$$$$$$$$", "Hitbox $ disguise"},
    {"CreativeCore Inject", "guislider;)v", "CreativeCore GuiSlider inject"},
    {"Hitbox Inject", "hitbox [size", "Hitbox SIZE marker"},
}};

const std::array<const char*, 12> kDpsReferenceMarkers = {
    "2023/03/09:17:11:30", "2023/07/03:22:01:11", "2023/10/04:16:07:05", "2024/04/05:11:43:39",
    "2025/05/28:23:57:12", "2076/05/18:04:53:15", "2024/05/02:22:48",    "2024/09/06:09:35:50",
    "2023/08/13:13:09:58", "2025/01/20:21:37:53", "2025/01/16:14:21:21", "2022/06/07:07:45:55",
};

bool is_java_process_name(std::string_view exe_name, std::string_view exe_suffix) {
  const std::string name = to_lower(std::string(exe_name));
  const std::string suffix = to_lower(std::string(exe_suffix));
  return name == "java" + suffix || name == "javaw" + suffix;
}

std::vector<ScanHit> judge_java_memory(unsigned long pid, std::string_view sample) {
  std::vector<ScanHit> hits;
  const std::string text = to_lower(std::string(sample));
  const std::string path = "Java PID " + std::to_string(pid);
  std::set<std::string> reported;
  for (const JavaMemoryRule& rule : kJavaMemoryRules) {
    const std::string marker = to_lower(rule.marker);
    if (!marker.empty() && text.find(marker) == std::string::npos) continue;
    if (!reported.insert(std::string(rule.threat_name) + "|" + marker).second) continue;
    hits.push_back(ScanHit{rule.threat_name, ThreatLevel::critical, path, evidence_text(Evidence::java_runtime),
                           std::string(rule.description) + " — " + rule.marker, std::nullopt});
  }
  for (const char* stamp : kDpsReferenceMarkers) {
    if (text.find(stamp) == std::string::npos) continue;
    hits.push_back(ScanHit{"DPS Reference", ThreatLevel::low, path, evidence_text(Evidence::java_runtime),
                           std::string("DPS метка (справка, не для бана): ") + stamp, std::nullopt});
    break;
  }
  return hits;
}

std::vector<ScanHit> scan_java_processes() {
  std::vector<ScanHit> hits;
  const platform::MemorySampleLimits limits;
  for (const platform::ProcessEntry& process : platform::list_processes()) {
    if (!is_java_process_name(process.exe_name, platform::kExecutableSuffix)) continue;
    const std::optional<std::string> sample = platform::sample_process_memory(process.pid, limits);
    if (!sample) continue;
    for (ScanHit& hit : judge_java_memory(process.pid, *sample)) hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace kestrel
