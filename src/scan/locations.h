// The root folders of the file walk, with display names and priorities.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrel {

struct ScanLocation {
  std::wstring name;
  std::filesystem::path path;
  std::string priority;  // "critical" roots are walked first, then "high", then the rest
};

// Folders that cheat clients create at the root of drive C.
extern const wchar_t* const launcher_dirs[7];

// The roots that exist, in table order.
std::vector<ScanLocation> get_scan_locations(bool deep);

// A root that belongs to the game or a launcher (its folders, an instance,
// a folder a cheat launcher makes), not a general folder such as Downloads.
bool is_game_location(const ScanLocation& location);

// Appends (name, path, priority) when the path exists (links followed); a
// path whose status cannot be read is left out.
void add_if_exists(std::vector<ScanLocation>& out, const wchar_t* name,
                   const std::filesystem::path& path, const char* priority);

}  // namespace kestrel
