// The root folders of the file walk.
//
// Profile-relative roots are the same on both targets (a Linux home holds
// the same relative layout in tests and on machines that mirror a Windows
// profile); the fixed drive-C roots exist only on Windows, the folders of
// the system's own launchers (platform::native_game_folders) only on Linux.
#include "scan/locations.h"

#include <system_error>

#include "base/data_paths.h"
#include "base/text.h"
#include "platform/paths.h"

namespace kestrel {
namespace fs = std::filesystem;

const wchar_t* const launcher_dirs[7] = {L"AkrienAntiLeak", L"Celka",    L"Nurik",    L"Expensive",
                                         L"DeadCode",       L"Wild",     L"Excellent"};

namespace {

constexpr const wchar_t* kDownloadSubfolders[5] = {L"cheats", L"cheatsss", L"cheat", L"hacks",
                                                   L"clients"};

}  // namespace

void add_if_exists(std::vector<ScanLocation>& out, const wchar_t* name, const fs::path& path,
                   const char* priority) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return;
  out.push_back(ScanLocation{name, path, priority});
}

bool is_game_location(const ScanLocation& location) {
  // As UTF-8 text: a Linux path's wide form throws outside ASCII.
  const std::string lower = to_lower(path_to_utf8(location.path));
  for (const char* part : {".minecraft", ".tlauncher", "prismlauncher", "multimc", "atlauncher"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  const std::string name = path_to_utf8(location.path.filename());
  for (const wchar_t* dir : launcher_dirs) {
    if (name == wide_to_utf8(dir)) return true;
  }
  return false;
}

std::vector<ScanLocation> get_scan_locations(bool deep) {
  std::vector<ScanLocation> out;
  const fs::path home = get_user_home_path();
  const fs::path roaming = home / L"AppData" / L"Roaming";
  const fs::path mc = roaming / L".minecraft";
  const fs::path tl = roaming / L".tlauncher" / L"legacy" / L"Minecraft" / L"game";

  add_if_exists(out, L"Minecraft Mods", mc / L"mods", "critical");
  add_if_exists(out, L"Minecraft Config", mc / L"config", "critical");
  add_if_exists(out, L"Minecraft Versions", mc / L"versions", "high");
  add_if_exists(out, L"Minecraft Libraries", mc / L"libraries", "high");
  add_if_exists(out, L"Minecraft Logs", mc / L"logs", "critical");
  add_if_exists(out, L"Baritone cache", mc / L"baritone", "critical");
  add_if_exists(out, L"MonoDLC Config", mc / L"monodlc", "critical");
  add_if_exists(out, L"TLauncher Game", tl, "critical");
  add_if_exists(out, L"TLauncher Mods", tl / L"mods", "critical");
  add_if_exists(out, L"Downloads", home / L"Downloads", "critical");
  add_if_exists(out, L"Desktop", home / L"Desktop", "critical");
  add_if_exists(out, L"Documents", home / L"Documents", "high");
  for (const wchar_t* sub : kDownloadSubfolders) {
    add_if_exists(out, sub, home / L"Downloads" / sub, "critical");
  }
  // Where the system's own launchers keep the game when it is not laid out
  // as on Windows (Linux).
  for (const platform::GameFolder& folder : platform::native_game_folders()) {
    add_if_exists(out, folder.name.c_str(), folder.path, folder.priority);
  }
  const auto drive = platform::system_drive_root();
  if (drive) add_if_exists(out, L"Корзина (C:)", *drive / L"$Recycle.Bin", "critical");
  if (deep) {
    if (drive) add_if_exists(out, L"Prefetch", *drive / L"Windows" / L"Prefetch", "high");
    add_if_exists(out, L"Recent", roaming / L"Microsoft" / L"Windows" / L"Recent", "high");
  }
  if (drive) {
    for (const wchar_t* dir : launcher_dirs) add_if_exists(out, dir, *drive / dir, "critical");
  }
  return out;
}

}  // namespace kestrel
