// Registry traces: the Background Activity Moderator's list of programs that
// ran, and two registry trees searched for the names of cheat clients.
//
// Reading (platform/registry.h) and judging are apart: the readers produce
// plain records, the judges below turn records into findings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "platform/registry.h"

namespace kestrel {

struct RegCheatMarker {
  const char* display_name;
  const char* marker;  // lower case, a plain substring
};
// Searched in this order; the first marker that occurs wins.
extern const RegCheatMarker kRegCheatMarkers[28];

// Debugger and memory-tool programs looked for among the programs the BAM
// list says ran. A name with an extension must equal the entry's lower-cased
// final name; one without must occur in it.
extern const char* const debugger_names[10];

// True, with the display name in `display_name`, when a marker occurs in
// `text` (as read, case ignored) as an identifier: starting and ending on
// identifier boundaries (detect/vocabulary.h), so "wild" names "Wild\Run"
// but not "wildlife"; false, leaving `display_name` unchanged, otherwise.
bool match_reg_cheat_text(const std::string& text, std::string& display_name);

// Judges one registry key read by read_registry_tree and, through its
// subkeys, the tree below it: at depths 0 to 5 the values (name, and the
// data of string values) and the subkey names, each reported once per
// registry path (`reported`). A value whose name exceeds 511 characters or
// whose data exceeds 8192 bytes ends its key's value list. `key_path` is the
// key's path below its hive, without the hive's name.
void scan_reg_key_values(const platform::RegistryKeyRecord& key, const std::wstring& key_path, int depth,
                         std::vector<ScanHit>& hits, std::unordered_set<std::string>& reported);

// What the registry scan reads.
struct RegistryTraceRecords {
  // The value names of each user's BAM key, one list per key: the keys of
  // the current location first, then those of the location Windows 10 used
  // before version 1809.
  std::vector<std::vector<std::wstring>> bam_users;
  // Beside each name its last run (FILETIME, the first 8 bytes of the
  // value), 0 when unknown; a list shorter than its names' leaves the rest
  // unknown.
  std::vector<std::vector<std::uint64_t>> bam_times;
  std::optional<platform::RegistryKeyRecord> fuzzy_ds;         // HKLM\SOFTWARE\Microsoft\FuzzyDS
  std::optional<platform::RegistryKeyRecord> current_version;  // HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion
};

RegistryTraceRecords read_registry_trace_records();

// BAM entries through append_filename_hits ("Реестр (BAM)") and the
// debugger names, timed by the entry's last run, then the two trees with one set of reported paths.
std::vector<ScanHit> judge_registry_traces(const RegistryTraceRecords& records);

// The keys a read holds: each BAM user's key and every key of the two trees
// that was read.
std::uint64_t registry_keys_read(const RegistryTraceRecords& records);

// The registry phase's first scanner: read, then judge; `keys_read` counted.
std::vector<ScanHit> scan_registry_traces(SourceCoverage* coverage = nullptr);

}  // namespace kestrel
