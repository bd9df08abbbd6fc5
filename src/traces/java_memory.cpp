// Java process memory: which processes are read, how far, and what their
// memory shows.
#include "traces/java_memory.h"

#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

#include "base/activity_log.h"
#include "base/text.h"
#include "detect/vocabulary.h"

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

// Each stamp is pushed into the marker set as written, after all rule markers and in both
// encodings, so stamp s gets ids kStampBase + 2s and kStampBase + 2s + 1; findings reports at most
// one stamp, the first in this order that was seen.
const std::array<const char*, 12> kDpsReferenceMarkers = {
    "2023/03/09:17:11:30", "2023/07/03:22:01:11", "2023/10/04:16:07:05", "2024/04/05:11:43:39",
    "2025/05/28:23:57:12", "2076/05/18:04:53:15", "2024/05/02:22:48",    "2024/09/06:09:35:50",
    "2023/08/13:13:09:58", "2025/01/20:21:37:53", "2025/01/16:14:21:21", "2022/06/07:07:45:55",
};

// Both sides are lowered before comparing, so "JavaW.EXE" with suffix ".exe" matches as
// "javaw.exe"; with an empty suffix only "java" or "javaw" itself matches, and "java.exe" does
// not.
bool is_java_process_name(std::string_view exe_name, std::string_view exe_suffix) {
  const std::string name = to_lower(std::string(exe_name));
  const std::string suffix = to_lower(std::string(exe_suffix));
  return name == "java" + suffix || name == "javaw" + suffix;
}

namespace {

// Marker ids: rule row r gives 2r (single-byte) and 2r + 1 (UTF-16LE); stamp
// s follows the rules the same way.
constexpr std::size_t kStampBase = 2 * std::tuple_size_v<decltype(kJavaMemoryRules)>;

// Puts a zero byte after every input byte, which is exact UTF-16LE for ASCII: "ab" becomes the
// four bytes 'a', 0, 'b', 0.
std::string utf16le(std::string_view ascii) {
  std::string out;
  out.reserve(2 * ascii.size());
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

namespace {

// The longest agent path looked at after "-javaagent:".
constexpr std::size_t kAgentPathBytes = 600;

// "-javaagent:" counts unless what follows names a launcher's sign-in agent
// (the launchers that sign players in through their own servers start the
// game with one); text cut before the agent's name counts.
bool agent_is_not_a_launchers(std::string_view after) {
  // The leading ':' repeats the marker's last character, so the checked text reads from position 0
  // as memory did from that colon on; at most kAgentPathBytes bytes after the marker are looked
  // at.
  const std::string raw = ":" + std::string(after.substr(0, kAgentPathBytes));
  return !names_launcher_agent(raw, 0);
}

bool wide_agent_is_not_a_launchers(std::string_view after) {
  std::string raw = ":";
  // Each code unit whose high byte is zero adds its low byte, so "C\0:\0" gives ":C:"; the first
  // other unit ends the text there, and the size check lets the text reach the colon plus 600
  // characters.
  for (std::size_t i = 0; i + 1 < after.size() && raw.size() <= kAgentPathBytes; i += 2) {
    if (after[i + 1] != '\0') break;
    raw += after[i];
  }
  return !names_launcher_agent(raw, 0);
}

}  // namespace

const MarkerSet& java_memory_markers() {
  // Built once on first call and shared by every judge; the push order fixes the marker ids, so
  // rule r is 2r (lowered) and 2r + 1 (its UTF-16LE copy), and the stamps follow from kStampBase.
  static const MarkerSet set = [] {
    std::vector<std::string> markers;
    for (const JavaMemoryRule& rule : kJavaMemoryRules) {
      markers.push_back(to_lower(rule.marker));
      // markers.back() is the lowered text just pushed, so the UTF-16LE copy is lowered too.
      markers.push_back(utf16le(markers.back()));
    }
    for (const char* stamp : kDpsReferenceMarkers) {
      markers.push_back(stamp);
      markers.push_back(utf16le(stamp));
    }
    MarkerSet out(std::move(markers));
    for (std::size_t r = 0; r < kJavaMemoryRules.size(); ++r) {
      // Only the "-javaagent:" row (row index 36, ids 72 and 73) gets the launcher check; each
      // encoding has its own check of the bytes that follow.
      if (std::string_view(kJavaMemoryRules[r].marker) != "-javaagent:") continue;
      out.require_follow(2 * r, agent_is_not_a_launchers);
      out.require_follow(2 * r + 1, wide_agent_is_not_a_launchers);
    }
    return out;
  }();
  return set;
}

JavaMemoryJudge::JavaMemoryJudge(MarkerSet::Kernel kernel) : stream_(java_memory_markers(), kernel) {}

void JavaMemoryJudge::feed(const platform::MemoryChunk& chunk) {
  // Bytes continue the previous read only when they follow it directly in
  // the same region; otherwise no marker can span the two.
  if (!started_ || chunk.region_base != region_ || chunk.offset != next_offset_) stream_.begin_region();
  // The first chunk always begins a region, whatever its base and offset.
  started_ = true;
  region_ = chunk.region_base;
  // Recorded so the next chunk continues only if it starts here: a read of 4096 bytes at offset 0
  // expects the next at offset 4096 in the same region; any other start begins a new region.
  next_offset_ = chunk.offset + chunk.bytes.size();
  stream_.feed(chunk.bytes);
}

// Reads only the stream's found flags, so it can be called after any feed and more than once; the
// PID goes only into the path text "Java PID n".
std::vector<ScanHit> JavaMemoryJudge::findings(unsigned long pid) const {
  std::vector<ScanHit> hits;
  const std::string path = "Java PID " + std::to_string(pid);
  std::set<std::string> reported;
  for (std::size_t r = 0; r < kJavaMemoryRules.size(); ++r) {
    const JavaMemoryRule& rule = kJavaMemoryRules[r];
    if (!stream_.found(2 * r) && !stream_.found(2 * r + 1)) continue;
    // Keyed by threat name and lowered marker, so a row repeating an earlier row's pair adds no
    // second finding.
    if (!reported.insert(std::string(rule.threat_name) + "|" + to_lower(rule.marker)).second) continue;
    // Every rule finding is critical; its detail is the row's description, " — " and the marker as
    // the table writes it.
    hits.push_back(ScanHit{rule.threat_name, ThreatLevel::critical, path, evidence_text(Evidence::java_runtime),
                           std::string(rule.description) + " — " + rule.marker, std::nullopt});
  }
  for (std::size_t s = 0; s < kDpsReferenceMarkers.size(); ++s) {
    if (!stream_.found(kStampBase + 2 * s) && !stream_.found(kStampBase + 2 * s + 1)) continue;
    // Stamps are reported low, and the break leaves only the first stamp found in table order.
    hits.push_back(ScanHit{"DPS Reference", ThreatLevel::low, path, evidence_text(Evidence::java_runtime),
                           std::string("DPS метка (справка, не для бана): ") + kDpsReferenceMarkers[s], std::nullopt});
    break;
  }
  return hits;
}

// Hands the whole buffer over as one chunk at offset 0, so it starts a fresh region and markers
// are sought across the whole buffer as one run of bytes.
std::vector<ScanHit> judge_java_memory(unsigned long pid, std::string_view memory) {
  JavaMemoryJudge judge;
  judge.feed(platform::MemoryChunk{0, memory.size(), 0, memory});
  return judge.findings(pid);
}

std::string java_memory_coverage_text(unsigned long pid, const platform::RegionReadSummary& summary,
                                      std::chrono::milliseconds took) {
  // Formats with one decimal: 3,145,728 bytes gives "3.0 MiB"; 32 characters hold even the largest
  // 64-bit count.
  const auto mib = [](std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return std::string(text);
  };
  // For example "java memory: PID 42: read 3.0 MiB in 5 of 9 regions (12.5 MiB private), 180 ms",
  // with one clause added per cut or stop below.
  std::string line = "java memory: PID " + std::to_string(pid) + ": read " + mib(summary.bytes_read) + " in " +
                     std::to_string(summary.regions_read) + " of " + std::to_string(summary.regions_listed) +
                     " regions (" + mib(summary.bytes_listed) + " private), " + std::to_string(took.count()) + " ms";
  if (summary.budget_cut) line += ", cut by the byte budget";
  if (summary.deadline_cut) line += ", cut by the time limit";
  if (summary.stopped) line += ", stopped";
  return line;
}

std::optional<std::vector<ScanHit>> scan_java_process(unsigned long pid, const JavaMemoryBudget& budget,
                                                      const std::atomic<bool>* cancel, SourceCoverage* coverage) {
  const auto started = std::chrono::steady_clock::now();
  platform::RegionReadOptions options;
  options.max_bytes = budget.max_bytes;
  // The deadline counts from the start of this process's read, so each process gets its whole time
  // budget.
  options.deadline = started + budget.time;
  options.cancel = cancel;
  JavaMemoryJudge judge;
  const std::optional<platform::RegionReadSummary> summary =
      platform::for_each_readable_region(pid, options, [&](const platform::MemoryChunk& chunk) {
        judge.feed(chunk);
        return true;
      });
  // A process that cannot be opened turns the coverage partial but yields no findings and no log
  // line.
  if (!summary) {
    if (coverage != nullptr) {
      coverage->mark(CoverageStatus::partial, "процесс " + std::to_string(pid) + " не открылся для чтения");
    }
    return std::nullopt;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  crash_log_write(java_memory_coverage_text(pid, *summary, took));
  if (coverage != nullptr) {
    coverage->add("processes");
    coverage->add("bytes_scanned", summary->bytes_read);
    const std::string process = "память процесса " + std::to_string(pid) + " прочитана не вся: ";
    if (summary->budget_cut) coverage->mark(CoverageStatus::partial, process + "предел объёма");
    if (summary->deadline_cut) coverage->mark(CoverageStatus::partial, process + "предел времени");
    // A stop is put down to cancellation only when the cancel flag is actually set.
    if (summary->stopped && cancel != nullptr && cancel->load()) {
      coverage->mark(CoverageStatus::partial, kReasonStopped);
    }
  }
  return judge.findings(pid);
}

std::vector<ScanHit> scan_java_processes(bool deep, const std::atomic<bool>* cancel, SourceCoverage* coverage) {
  std::vector<ScanHit> hits;
  if (coverage != nullptr) {
    // Both counters start at zero here; each scanned process then adds its own to them.
    coverage->set_count("processes", 0);
    coverage->set_count("bytes_scanned", 0);
  }
  const JavaMemoryBudget& budget = deep ? kDeepJavaMemoryBudget : kNormalJavaMemoryBudget;
  for (const platform::ProcessEntry& process : platform::list_processes()) {
    // Cancel is checked before each process, and each scan also receives the flag so it can stop
    // mid-read.
    if (cancel != nullptr && cancel->load()) {
      if (coverage != nullptr) coverage->mark(CoverageStatus::partial, kReasonStopped);
      break;
    }
    if (!is_java_process_name(process.exe_name, platform::kExecutableSuffix)) continue;
    std::optional<std::vector<ScanHit>> found = scan_java_process(process.pid, budget, cancel, coverage);
    // An unreadable process is skipped; its partial coverage was already marked inside
    // scan_java_process.
    if (!found) continue;
    for (ScanHit& hit : *found) hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace kestrel
