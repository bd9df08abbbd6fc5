// USB drives in the device history, the Minecraft installation's version
// folders and libraries, virtual machines and installed analysis tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "platform/folders.h"

namespace kestrel {

struct VersionWeight {
  const char* version;
  std::uint64_t max_kib;  // the largest normal size of the version's game JAR
};
extern const VersionWeight kVersionWeights[24];

// The USB check over what was read: the device classes below
// HKLM\SYSTEM\CurrentControlSet\Enum\USBSTOR (none: the key did not open)
// and the tail of the setup log (none: it did not open), whose path is
// `setup_log_path`.
std::vector<ScanHit> judge_usb(const std::optional<std::vector<std::wstring>>& usbstor_classes,
                               const std::optional<std::string>& setup_log_tail, const std::string& setup_log_path);

// A version folder's name that is not judged: it holds a known version,
// loader or launcher token, or only digits and dots (or nothing).
bool is_whitelisted_version_name(std::string_view name);

// The kVersionWeights row of exactly the version the JAR name starts with
// (its leading digits and dots, a trailing dot left off); null when the
// name starts with no version or with one the table does not know.
const VersionWeight* version_weight_for(std::string_view jar_name);

// One entry of the versions folder: a folder with a name that is not
// whitelisted is judged by the signature catalogue, or reported as
// "Подозрительная версия" when nothing matches.
void judge_version_folder(const platform::FolderEntry& entry, std::vector<ScanHit>& hits);

// One entry inside a version folder: a regular file whose extension is
// exactly ".jar" is judged by name ("Minecraft Versions") and, when its
// size is known, against its version's normal size.
void judge_version_file(const platform::FolderEntry& entry, std::vector<ScanHit>& hits);

// One entry of the libraries walk: its lower-cased full path searched for a
// known cheat's leftovers.
void judge_library_entry(const platform::FolderEntry& entry, std::vector<ScanHit>& hits);

// The system check over what was read: the virtual-machine service keys
// that exist and the analysis-tool files that exist, as paths.
std::vector<ScanHit> judge_system(const std::vector<std::string>& vm_keys, const std::vector<std::string>& tool_files);

// The USB / Minecraft / system phase's scanners, in the order the engine
// runs them.
std::vector<ScanHit> scan_usb_traces(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_minecraft_integrity(SourceCoverage* coverage = nullptr);
std::vector<ScanHit> scan_system_traces(SourceCoverage* coverage = nullptr);

}  // namespace kestrel
