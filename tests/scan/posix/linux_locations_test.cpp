// The walk's roots in a Linux home: the game and launcher folders as Linux
// lays them out, with the priorities of their Windows counterparts.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "scan/locations.h"
#include "support/profile.h"

namespace kestrel {
namespace {

// Matches by full path rather than by name, because names repeat here: the English and the XDG
// download folders are both named `Downloads`.
const ScanLocation* find_path(const std::vector<ScanLocation>& locs, const std::filesystem::path& path) {
  for (const auto& l : locs) {
    if (l.path == path) return &l;
  }
  return nullptr;
}

TEST(LinuxScanLocations, GameAndLauncherFolders) {
  test::TestProfile profile;
  struct Case {
    const char* folder;  // below the home folder
    const char* priority;
    std::wstring name;
  };
  // The cases cover instance names with spaces and Cyrillic letters, game folders named
  // `.minecraft` and `minecraft`, instances without either folder (ATLauncher), and flatpak homes
  // under `.var/app`. The expected name is built as launcher, instance name, then folder kind,
  // e.g. `Prism Launcher Fabric 1.20 Mods`.
  const Case kCases[] = {
      {".minecraft/mods", "critical", L"Minecraft Mods"},
      {".minecraft/config", "critical", L"Minecraft Config"},
      {".minecraft/versions", "high", L"Minecraft Versions"},
      {".minecraft/libraries", "high", L"Minecraft Libraries"},
      {".minecraft/logs", "critical", L"Minecraft Logs"},
      {".minecraft/baritone", "critical", L"Baritone cache"},
      {".local/share/PrismLauncher/instances/Fabric 1.20/.minecraft/mods", "critical",
       L"Prism Launcher Fabric 1.20 Mods"},
      {".local/share/PrismLauncher/instances/Old/minecraft/config", "critical", L"Prism Launcher Old Config"},
      {".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/Пак/.minecraft/mods", "critical",
       L"Prism Launcher Пак Mods"},
      {".local/share/multimc/instances/PvP/.minecraft/logs", "critical", L"MultiMC PvP Logs"},
      {".var/app/org.multimc.MultiMC/data/multimc/instances/A/.minecraft/mods", "critical", L"MultiMC A Mods"},
      {".local/share/ATLauncher/instances/Vanilla/mods", "critical", L"ATLauncher Vanilla Mods"},
      {".var/app/com.atlauncher.ATLauncher/data/instances/Flat/config", "critical", L"ATLauncher Flat Config"},
      {".tlauncher/legacy/Minecraft/game/mods", "critical", L"TLauncher Mods"},
      {"Downloads", "critical", L"Downloads"},
      {"Desktop", "critical", L"Desktop"},
      {"Загрузки", "critical", L"Downloads"},
      {"Рабочий стол", "critical", L"Desktop"},
  };
  for (const auto& c : kCases) profile.make_dir(c.folder);
  // Points the XDG desktop and download folders at localized names. Because `$HOME` is expanded
  // against the profile's home, `Загрузки` and `Рабочий стол` are expected as roots named
  // `Downloads` and `Desktop`, next to the English folders.
  profile.write(".config/user-dirs.dirs",
                "# written by xdg-user-dirs-update\n"
                "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
                "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  // Not a game folder: an instance without one, a file among the instances.
  profile.make_dir(".local/share/PrismLauncher/instances/Empty/screenshots");
  // A plain file among the instances must not be taken for an instance.
  profile.write(".local/share/PrismLauncher/instances/instgroups.json", "{}");

  const std::vector<ScanLocation> locs = get_scan_locations(false);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    // The expected path is the home joined with the case's relative folder, so a root reached by
    // another spelling of the path would not match.
    const ScanLocation* loc = find_path(locs, profile.home() / c.folder);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->priority, c.priority);
    EXPECT_EQ(loc->name, c.name);
  }
  // An instance that holds only `screenshots` has none of the game folders, so it yields no root.
  EXPECT_EQ(find_path(locs, profile.home() / ".local/share/PrismLauncher/instances/Empty"), nullptr);
  // Exactly two: the English `Downloads` folder and the XDG one, with neither dropped nor listed
  // twice.
  EXPECT_EQ(std::count_if(locs.begin(), locs.end(), [](const ScanLocation& l) { return l.name == L"Downloads"; }), 2);
  // The Windows-layout roots are still there when the home mirrors them.
  profile.make_dir("AppData/Roaming/.minecraft/mods");
  // Even on Linux, a home that mirrors the Windows layout still gets the Windows-layout roots.
  EXPECT_NE(find_path(get_scan_locations(false), profile.home() / "AppData/Roaming/.minecraft/mods"), nullptr);
}

}  // namespace
}  // namespace kestrel
