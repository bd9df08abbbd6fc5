// Registry traces.
#include "traces/registry_traces.h"

#include <utility>

#include "base/text.h"
#include "base/time.h"
#include "detect/file_name_hits.h"
#include "detect/vocabulary.h"

namespace kestrel {

// match_reg_cheat_text returns the first row in this order whose marker occurs as an identifier,
// so a row's place decides which display name wins when two markers occur in one text.
const RegCheatMarker kRegCheatMarkers[28] = {
    {"Celestial", "celestial"},
    {"Nursultan", "nursultan"},
    {"Expensive", "expensive"},
    {"Nova Dev", "nova-dev"},
    {"Akrien", "akrien"},
    {"WexSide", "wexside"},
    {"DeadCode", "deadcode"},
    {"Wild Client", "wild"},
    {"Avalone Client", "avalon"},
    {"Troxill", "troxill"},
    {"Calestial", "calestial"},
    {"DreamPoolHack", "dreampool"},
    {"Excellent", "excellent"},
    {"Inegay Client", "inegay"},
    {"Wissend Client", "wissend"},
    {"Elysium", "elysium"},
    {"Aurora", "aurora"},
    {"Verist", "verist"},
    {"NewCode", "newcode"},
    {"VenusWare", "venusware"},
    {"Catlavan", "catlavan"},
    {"Delta Loader", "deltaloader"},
    {"Delta Loader", "delta"},
    {"Wenose Client", "wenose"},
    {"Monoton Client", "monoton"},
    {"DarkSide Client", "darkside"},
    {"Energy Client", "energy"},
    {"Dimasik", "dimasik"},
};

// Names with a dot must equal an entry's lowered final name; the others need only occur in it, so
// "cheatengine" matches any name containing it.
const char* const debugger_names[10] = {
    "ollydbg.exe", "x64dbg.exe", "x32dbg.exe",     "cheatengine",    "ida.exe",
    "ida64.exe",   "processhacker", "systeminformer", "simpleunlocker", "recaf.exe",
};

namespace {

// The BAM service's per-user lists: where Windows 10 keeps them since version
// 1809, and where earlier versions kept them (entries written there stay
// after an upgrade).
constexpr const wchar_t* kBamUserSettings[] = {
    L"SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings",
    L"SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings",
};
// Limits in characters passed to the listers for BAM user-key names and entry names;
// judge_registry_traces stops a user's list at an entry of 1024 characters or more.
constexpr std::size_t kBamUserNameChars = 256;
constexpr std::size_t kBamEntryNameChars = 1024;

constexpr wchar_t kFuzzyDs[] = L"SOFTWARE\\Microsoft\\FuzzyDS";
constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// One set of default walk limits serves the tree reads and scan_reg_key_values, so the judge stops
// where the reader stopped.
const platform::RegistryWalkLimits kWalkLimits{};

bool is_string_kind(platform::RegistryValueKind kind) {
  return kind == platform::RegistryValueKind::string || kind == platform::RegistryValueKind::expand_string;
}

void add_registry_hit(const std::string& name, std::string path, const char* description,
                      std::vector<ScanHit>& hits, std::unordered_set<std::string>& reported) {
  // Deduplicated by full registry path; the finding's detail is the description followed by the
  // display name.
  if (!reported.insert(path).second) return;
  hits.push_back(ScanHit{name, ThreatLevel::critical, std::move(path), evidence_text(Evidence::reg_scanner), description + name,
                         std::nullopt});
}

// A debugger or memory tool among the programs that ran.
const char* debugger_name_of(const std::string& lower_name) {
  for (const char* tool : debugger_names) {
    const std::string_view t = tool;
    // "x64dbg.exe" must be the whole name, while "cheatengine" also matches
    // "cheatengine-x86_64.exe"; the first table entry that fits is returned.
    const bool exact = t.find('.') != std::string_view::npos;
    if (exact ? lower_name == t : lower_name.find(t) != std::string::npos) return tool;
  }
  return nullptr;
}

void judge_bam_entry(const std::wstring& entry, std::vector<ScanHit>& hits) {
  const std::string text = wide_to_utf8(entry);
  // The full path goes to the file-name checks, the final component alone to the debugger check.
  append_filename_hits(text, evidence_label(Evidence::registry_bam), hits);
  const std::string name(final_component(text));
  if (debugger_name_of(to_lower(name)) != nullptr) {
    hits.push_back(ScanHit{"Debugger / Memory Tool", ThreatLevel::high, text, evidence_text(Evidence::registry_bam),
                           "Запускался отладчик или инструмент анализа памяти — " + name, std::nullopt});
  }
}

}  // namespace

bool match_reg_cheat_text(const std::string& text, std::string& display_name) {
  const std::string lower = to_lower(text);
  for (const RegCheatMarker& row : kRegCheatMarkers) {
    const std::string_view marker = row.marker;
    // Every occurrence is tried, so in "wildlife\wild" the second "wild" matches though the first
    // does not; boundaries are checked on the original text at the same offsets.
    for (std::size_t at = lower.find(marker); at != std::string::npos; at = lower.find(marker, at + 1)) {
      if (is_identifier_boundary(text, at) && is_identifier_boundary(text, at + marker.size())) {
        display_name = row.display_name;
        return true;
      }
    }
  }
  return false;
}

void scan_reg_key_values(const platform::RegistryKeyRecord& key, const std::wstring& key_path, int depth,
                         std::vector<ScanHit>& hits, std::unordered_set<std::string>& reported) {
  // Keys below the walk's depth limit are ignored, along with their subkeys.
  if (depth > kWalkLimits.max_depth) return;
  const std::string path = wide_to_utf8(key_path);
  for (const platform::RegistryValueRecord& value : key.values) {
    // What does not fit the reader's buffers ends the list, as in the reader.
    if (value.name.size() >= kWalkLimits.value_name_chars || value.data_bytes > kWalkLimits.value_data_bytes) break;
    const std::string value_name = wide_to_utf8(value.name);
    std::string text = value_name;
    // String data needs at least one UTF-16 unit; one trailing NUL is dropped, and the text judged
    // is the name, a space, then the data, as in "Path C:\Games\wild".
    if (is_string_kind(value.kind) && value.data_bytes >= 2) {
      std::wstring data = value.text;
      if (!data.empty() && data.back() == L'\0') data.pop_back();
      text += ' ';
      text += wide_to_utf8(data);
    }
    std::string name;
    if (match_reg_cheat_text(text, name)) {
      add_registry_hit(name, path + "\\" + value_name, "След чита в реестре — ", hits, reported);
    }
  }
  for (const platform::RegistryKeyRecord& sub : key.subkeys) {
    const std::wstring child_path = key_path + L"\\" + sub.name;
    // A subkey is descended into only if it was read, but its name is matched either way.
    if (sub.read) scan_reg_key_values(sub, child_path, depth + 1, hits, reported);
    std::string name;
    if (match_reg_cheat_text(wide_to_utf8(sub.name), name)) {
      add_registry_hit(name, wide_to_utf8(child_path), "След чита в реестре (ключ) — ", hits, reported);
    }
  }
}

RegistryTraceRecords read_registry_trace_records() {
  using platform::RegistryHive;
  RegistryTraceRecords records;
  for (const wchar_t* location : kBamUserSettings) {
    // Each subkey under a BAM location is one user; a location that cannot be listed is skipped.
    const auto users = platform::list_registry_subkeys(RegistryHive::local_machine, location, kBamUserNameChars);
    if (!users) continue;
    for (const std::wstring& user : *users) {
      auto entries = platform::list_registry_value_heads(
          RegistryHive::local_machine, std::wstring(location) + L"\\" + user, kBamEntryNameChars);
      if (!entries) continue;
      std::vector<std::wstring> names;
      std::vector<std::uint64_t> times;
      // Names and times are pushed in step, so bam_times[u][e] belongs to bam_users[u][e]; a value
      // without a readable head gets 0.
      for (platform::RegistryValueHead& entry : *entries) {
        names.push_back(std::move(entry.name));
        times.push_back(entry.head.value_or(0));
      }
      records.bam_users.push_back(std::move(names));
      records.bam_times.push_back(std::move(times));
    }
  }
  // When read_registry_tree returns none, the judge and the key count skip that tree.
  records.fuzzy_ds = platform::read_registry_tree(RegistryHive::local_machine, kFuzzyDs, kWalkLimits);
  records.current_version = platform::read_registry_tree(RegistryHive::current_user, kCurrentVersion, kWalkLimits);
  return records;
}

std::vector<ScanHit> judge_registry_traces(const RegistryTraceRecords& records) {
  std::vector<ScanHit> hits;
  for (std::size_t u = 0; u < records.bam_users.size(); ++u) {
    const std::vector<std::wstring>& user = records.bam_users[u];
    for (std::size_t e = 0; e < user.size(); ++e) {
      const std::wstring& entry = user[e];
      // A name the reader's buffer cannot hold ends the user's list, as in the reader.
      if (entry.size() >= kBamEntryNameChars) break;
      // Hits added for this entry, from index before on, get the entry's last run as their time.
      const std::size_t before = hits.size();
      judge_bam_entry(entry, hits);
      const std::uint64_t last_run =
          u < records.bam_times.size() && e < records.bam_times[u].size() ? records.bam_times[u][e] : 0;
      const std::string at = evidence_time(static_cast<std::int64_t>(last_run), EvidenceClock::filetime);
      for (std::size_t i = before; i < hits.size(); ++i) hits[i].at = at;
    }
  }
  // One reported set spans both trees, so a path is reported once across them; BAM hits are not
  // deduplicated.
  std::unordered_set<std::string> reported;
  if (records.fuzzy_ds) scan_reg_key_values(*records.fuzzy_ds, kFuzzyDs, 0, hits, reported);
  if (records.current_version) scan_reg_key_values(*records.current_version, kCurrentVersion, 0, hits, reported);
  return hits;
}

std::uint64_t registry_keys_read(const RegistryTraceRecords& records) {
  // Each BAM user list counts as one key; tree keys count only when read, walked with an explicit
  // stack.
  std::uint64_t keys = records.bam_users.size();
  std::vector<const platform::RegistryKeyRecord*> pending;
  if (records.fuzzy_ds) pending.push_back(&*records.fuzzy_ds);
  if (records.current_version) pending.push_back(&*records.current_version);
  while (!pending.empty()) {
    const platform::RegistryKeyRecord* key = pending.back();
    pending.pop_back();
    // An unread key is not counted, nor are its subkeys.
    if (!key->read) continue;
    ++keys;
    for (const platform::RegistryKeyRecord& sub : key->subkeys) pending.push_back(&sub);
  }
  return keys;
}

std::vector<ScanHit> scan_registry_traces(SourceCoverage* coverage) {
  const RegistryTraceRecords records = read_registry_trace_records();
  if (coverage != nullptr) {
    // keys_read is set, not added, so it reflects this one read.
    coverage->set_count("keys_read", registry_keys_read(records));
    // Without the BAM lists (older systems, or a key this account may not
    // open) the programs that ran are not known.
    if (records.bam_users.empty()) coverage->mark(CoverageStatus::partial, "списки BAM не прочитаны");
  }
  return judge_registry_traces(records);
}

}  // namespace kestrel
