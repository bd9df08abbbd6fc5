// USB, Minecraft integrity and system traces.
#include "traces/system_traces.h"

#include <iterator>

#include "base/data_paths.h"
#include "base/text.h"
#include "detect/file_name_hits.h"
#include "detect/matcher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "traces/trace_names.h"

namespace kestrel {

// Searched by version_weight_for for an exact version string; each row's max_kib plus kJarSlackKib
// is the size above which judge_version_file reports a JAR.
const VersionWeight kVersionWeights[24] = {
    {"1.16.5", 17136}, {"1.16.4", 17136}, {"1.16.3", 17096}, {"1.16.2", 17096}, {"1.16.1", 17083},
    {"1.16", 17083},   {"1.17.1", 19089}, {"1.17", 19079},   {"1.18.2", 19785}, {"1.18.1", 19573},
    {"1.18", 19569},   {"1.19.4", 22927}, {"1.19.3", 22173}, {"1.19.2", 21138}, {"1.19.1", 21137},
    {"1.19", 20960},   {"1.20.2", 22643}, {"1.20.1", 22490}, {"1.20", 22489},   {"1.21.4", 28000},
    {"1.21.3", 27500}, {"1.21.2", 27000}, {"1.21.1", 26500}, {"1.21", 26000},
};

namespace {

namespace fs = std::filesystem;
using platform::EntryType;
using platform::FolderEntry;
using platform::WalkEnd;

constexpr wchar_t kUsbStor[] = L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
constexpr std::size_t kUsbStorNameChars = 512;
// Bytes read from the end of the setup log; only this tail is searched, so older entries earlier
// in the log are not seen.
constexpr std::size_t kSetupLogTail = 262144;
// Compared with the number of all USBSTOR subkeys, not only those whose names mention flash or
// usb.
constexpr std::size_t kManyUsbDevices = 8;

// A JAR this many KiB above its version's normal size is a modified build.
constexpr std::uint64_t kJarSlackKib = 64;
// The libraries walk does not enter folders seven levels below it.
constexpr int kLibrariesEnterBelow = 7;

// Matched as substrings of the lower-cased folder name, so "Optifine 1.20 custom" is whitelisted
// by "1.20" whatever else it holds.
constexpr const char* ok_tokens[18] = {
    "1.16",    "1.17",  "1.18",     "1.19",    "1.20",    "1.21",     "labymod", "blclient", "lunar",
    "fabric",  "forge", "optifine", "vanilla", "release", "snapshot", "fever",   "visual",   "lc",
};

// A finding name and the lower-case text whose presence in a library path reports it.
struct Remnant {
  const char* name;
  const char* marker;
};
// Tried in order and the first marker found wins, so one library entry gives at most one hit.
constexpr Remnant remnants[4] = {
    {"Impact Library Remnant", "cabaletta"},
    {"Impact Library Remnant", "impactdevelopment"},
    {"Impact Library Remnant", "minecraftxray"},
    {"Impact Library Remnant", "impactclient"},
};

// Below HKEY_LOCAL_MACHINE.
constexpr const wchar_t* vm_services[5] = {
    L"SYSTEM\\CurrentControlSet\\Services\\VBoxService", L"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest",
    L"SYSTEM\\CurrentControlSet\\Services\\vmware",      L"SYSTEM\\CurrentControlSet\\Services\\VMwareService",
    L"SYSTEM\\CurrentControlSet\\Services\\VMwareUser",
};

// Below the system drive's root.
constexpr const wchar_t* debugger_paths[4] = {
    L"Program Files\\Cheat Engine 7.5\\cheatengine-x86_64.exe",
    L"Program Files\\Cheat Engine 7.4\\cheatengine-x86_64.exe",
    L"Program Files\\System Informer\\SystemInformer.exe",
    L"Program Files\\Process Hacker 2\\ProcessHacker.exe",
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

fs::path minecraft_folder() { return get_user_home_path() / L"AppData" / L"Roaming" / L".minecraft"; }

}  // namespace

// Each optional is judged only when present: no USBSTOR listing adds no registry hit, and no log
// tail adds no log hit.
std::vector<ScanHit> judge_usb(const std::optional<std::vector<std::wstring>>& usbstor_classes,
                               const std::optional<std::string>& setup_log_tail, const std::string& setup_log_path) {
  std::vector<ScanHit> hits;
  if (usbstor_classes) {
    for (const std::wstring& device_class : *usbstor_classes) {
      const std::string name = wide_to_utf8(device_class);
      const std::string lower = to_lower(name);
      // Only subkeys whose lower-cased name holds "flash" or "usb" are reported, each as its own
      // medium hit.
      if (contains(lower, "flash") || contains(lower, "usb")) {
        hits.push_back(ScanHit{"USB Bypass", ThreatLevel::medium, "USBSTOR\\" + name, evidence_text(Evidence::usb_history),
                               "USB-накопитель в истории (проверить bypass + Recuva)", std::nullopt});
      }
    }
    if (usbstor_classes->size() >= kManyUsbDevices) {
      hits.push_back(ScanHit{"USB Bypass", ThreatLevel::low, "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR",
                             evidence_text(Evidence::usb_history),
                             "Много USB-устройств в истории (" + std::to_string(usbstor_classes->size()) + ")",
                             std::nullopt});
    }
  }
  if (setup_log_tail) {
    const std::string lower = to_lower(*setup_log_tail);
    // The words need not share a line: "usbstor" anywhere in the tail together with ".exe" or
    // ".jar" anywhere gives one hit.
    if (contains(lower, "usbstor") && (contains(lower, ".exe") || contains(lower, ".jar"))) {
      hits.push_back(ScanHit{"USB Bypass", ThreatLevel::medium, setup_log_path, evidence_text(Evidence::usb_setup_log),
                             "Недавняя USB-активность с исполняемыми файлами", std::nullopt});
    }
  }
  return hits;
}

bool is_whitelisted_version_name(std::string_view name) {
  // Tokens are checked before the digits test; "Fabric-Loader" passes by token, "1.8.9" and the
  // empty name by the digits-and-dots loop, "mypack" by neither.
  const std::string lower = to_lower(std::string(name));
  for (const char* token : ok_tokens) {
    if (contains(lower, token)) return true;
  }
  for (const char c : lower) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

const VersionWeight* version_weight_for(std::string_view jar_name) {
  // The version the name starts with: digits and dots, without a dot that
  // ends it ("1.16.5.jar" holds 1.16.5, "1.21.10-x.jar" 1.21.10).
  std::size_t end = 0;
  while (end < jar_name.size() && ((jar_name[end] >= '0' && jar_name[end] <= '9') || jar_name[end] == '.')) ++end;
  while (end > 0 && jar_name[end - 1] == '.') --end;
  // For "1.16.5.jar" the scan stops at "j" with "1.16.5.", and dropping the trailing dot leaves
  // "1.16.5".
  const std::string_view version = jar_name.substr(0, end);
  // Only a version the table knows exactly is judged: a newer one than its
  // rows (1.21.5, 1.21.10) has a game JAR of its own size.
  for (const VersionWeight& row : kVersionWeights) {
    // Compares the characters, not pointers; "1.21.10" finds no row, and with no row the JAR's
    // size is not judged.
    if (version == row.version) return &row;
  }
  return nullptr;
}

void judge_version_folder(const FolderEntry& entry, std::vector<ScanHit>& hits) {
  // Files and whitelisted folders are skipped without any hit.
  if (entry.type != EntryType::directory || is_whitelisted_version_name(entry.name)) return;
  const std::string path = path_to_utf8(entry.path);
  const SignatureMatcher matcher;
  // The matcher's name matches are each applied to `hits` through apply_hit with the folder's path
  // and name.
  const MatchList matches = matcher.match_file_name(entry.name);
  for (const SignatureMatch& match : matches) matcher.apply_hit(*match.signature, match.match_type, path, entry.name, hits);
  // The generic high finding is added only when no signature matched the name.
  if (matches.empty()) {
    hits.push_back(ScanHit{"Подозрительная версия", ThreatLevel::high, path, evidence_text(Evidence::minecraft_versions),
                           "Папка версии с подозрительным именем: " + entry.name, std::nullopt});
  }
}

void judge_version_file(const FolderEntry& entry, std::vector<ScanHit>& hits) {
  // trace_extension keeps case, so "Client.JAR" is not judged at all.
  if (entry.type != EntryType::regular || trace_extension(entry.name) != ".jar") return;
  const std::string path = path_to_utf8(entry.path);
  append_filename_hits(path, evidence_label(Evidence::minecraft_versions), hits);
  // With no size known, only the name hits are made.
  if (!entry.size) return;
  // Integer division drops the remainder: 1,000,000 bytes give 976 KiB.
  const std::uint64_t kib = *entry.size / 1024;
  const VersionWeight* weight = version_weight_for(entry.name);
  // Reported only above the limit: for "1.16.5.jar" (max 17136) a JAR of 17200 KiB passes, one of
  // 17201 KiB is critical.
  if (weight == nullptr || weight->max_kib + kJarSlackKib >= kib) return;
  hits.push_back(ScanHit{"Чит в версии", ThreatLevel::critical, path, evidence_text(Evidence::minecraft_versions),
                         "JAR весит " + std::to_string(kib) + " КБ (норма ≤" + std::to_string(weight->max_kib) +
                             " КБ)",
                         std::nullopt});
}

// Every entry type is judged, so a matching folder and each entry below it can all be reported.
void judge_library_entry(const FolderEntry& entry, std::vector<ScanHit>& hits) {
  const std::string path = path_to_utf8(entry.path);
  const std::string lower = to_lower(path);
  for (const Remnant& remnant : remnants) {
    if (!contains(lower, remnant.marker)) continue;
    hits.push_back(ScanHit{remnant.name, ThreatLevel::high, path, evidence_text(Evidence::minecraft_libraries),
                           std::string("Остаток Impact: ") + remnant.marker, std::nullopt});
    return;
  }
}

// No filtering here: every key and every file passed in becomes one finding.
std::vector<ScanHit> judge_system(const std::vector<std::string>& vm_keys, const std::vector<std::string>& tool_files) {
  std::vector<ScanHit> hits;
  for (const std::string& key : vm_keys) {
    hits.push_back(ScanHit{"Virtual Machine", ThreatLevel::medium, key, evidence_text(Evidence::system),
                           "Обнаружена виртуальная машина (VMware/VirtualBox)", std::nullopt});
  }
  for (const std::string& file : tool_files) {
    hits.push_back(ScanHit{"Cheat Engine", ThreatLevel::high, file, evidence_text(Evidence::system), "Установлен инструмент анализа процессов",
                           std::nullopt});
  }
  return hits;
}

std::vector<ScanHit> scan_usb_traces(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const auto classes =
      platform::list_registry_subkeys(platform::RegistryHive::local_machine, kUsbStor, kUsbStorNameChars);
  std::optional<std::string> tail;
  std::string log_path;
  // Without a system drive the log path stays empty and the tail missing, which is marked below as
  // a partial read.
  if (const auto drive = platform::system_drive_root()) {
    const fs::path log = *drive / L"Windows" / L"INF" / L"setupapi.dev.log";
    log_path = path_to_utf8(log);
    tail = platform::read_file_tail(log, kSetupLogTail);
  }
  // A machine that never saw a USB drive has no USBSTOR key: that is no gap.
  cov.set_count("device_classes", classes ? classes->size() : 0);
  cov.set_count("setup_log_bytes", tail ? tail->size() : 0);
  // Only the log counts as a gap; a missing USBSTOR key adds no mark.
  if (!tail) cov.mark(CoverageStatus::partial, "журнал установки устройств не прочитан");
  return judge_usb(classes, tail, log_path);
}

std::vector<ScanHit> scan_minecraft_integrity(SourceCoverage* coverage) {
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  const fs::path minecraft = minecraft_folder();
  std::vector<ScanHit> hits;
  // Version folders: a folder that cannot be listed loses only its own JARs,
  // so a folder locked on purpose cannot hide the rest of the installation.
  std::vector<FolderEntry> versions;
  // The walk's end is not checked, so a missing or unreadable versions folder leaves the list
  // empty with no coverage mark.
  platform::walk_folder(minecraft / L"versions", 0, [&](const FolderEntry& entry) {
    versions.push_back(entry);
    return true;
  });
  std::uint64_t version_folders = 0;
  // Only directories are version folders; each is judged by name before its files are walked.
  for (const FolderEntry& version : versions) {
    if (version.type != EntryType::directory) continue;
    ++version_folders;
    judge_version_folder(version, hits);
    // Depth 0: only the files directly inside the version folder.
    const WalkEnd end = platform::walk_folder(version.path, 0, [&](const FolderEntry& entry) {
      judge_version_file(entry, hits);
      return true;
    });
    if (end == WalkEnd::denied || end == WalkEnd::failed) {
      cov.mark(CoverageStatus::partial, "папка версии " + version.name + " прочитана не вся");
    }
  }
  std::uint64_t library_entries = 0;
  // Every entry, files and folders alike, is counted and judged by its full path.
  const WalkEnd libraries =
      platform::walk_folder(minecraft / L"libraries", kLibrariesEnterBelow, [&](const FolderEntry& entry) {
        ++library_entries;
        judge_library_entry(entry, hits);
        return true;
      });
  if (libraries == WalkEnd::denied || libraries == WalkEnd::failed) {
    cov.mark(CoverageStatus::partial, "папка libraries прочитана не вся");
  }
  cov.set_count("versions", version_folders);
  cov.set_count("library_entries", library_entries);
  return hits;
}

std::vector<ScanHit> scan_system_traces(SourceCoverage* coverage) {
  std::vector<std::string> vm_keys;
  for (const wchar_t* key : vm_services) {
    // A key that exists is enough; nothing below it is read.
    if (platform::registry_key_exists(platform::RegistryHive::local_machine, key)) {
      vm_keys.push_back(wide_to_utf8(key));
    }
  }
  std::vector<std::string> tool_files;
  // Without a system drive no file is checked, but files_checked still reports the size of the
  // path list.
  if (const auto drive = platform::system_drive_root()) {
    for (const wchar_t* rel : debugger_paths) {
      const fs::path file = *drive / rel;
      if (platform::path_exists(file)) tool_files.push_back(path_to_utf8(file));
    }
  }
  // Coverage is optional here and, when given, gets only the numbers of keys and paths checked,
  // not of those found.
  if (coverage != nullptr) {
    coverage->set_count("keys_checked", std::size(vm_services));
    coverage->set_count("files_checked", std::size(debugger_paths));
  }
  return judge_system(vm_keys, tool_files);
}

}  // namespace kestrel
