// The walk's root folders over a fixture profile.
#include "scan/locations.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/profile.h"

namespace kestrel {
namespace {

// Collects each location's name in the order `get_scan_locations` returned them, so the order test
// can compare positions.
std::vector<std::wstring> names(const std::vector<ScanLocation>& locs) {
  std::vector<std::wstring> out;
  for (const auto& l : locs) out.push_back(l.name);
  return out;
}

// Returns a pointer into `locs` to the first entry with exactly this name, or nullptr when there
// is none; the pointer is only valid while `locs` lives.
const ScanLocation* find(const std::vector<ScanLocation>& locs, const std::wstring& name) {
  for (const auto& l : locs) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

TEST(ScanLocations, ExistingRootsInTableOrderWithPriorities) {
  test::TestProfile profile;
  profile.make_dir("AppData/Roaming/.minecraft/mods");
  profile.make_dir("AppData/Roaming/.minecraft/versions");
  profile.make_dir("AppData/Roaming/.tlauncher/legacy/Minecraft/game/mods");
  profile.make_dir("Downloads/cheats");
  profile.make_dir("Downloads/clients");
  profile.make_dir("Desktop");
  // `false` gives the shallow set; the `Recent` test below shows that only `true` adds that root.
  const auto locs = get_scan_locations(false);
  const auto n = names(locs);
  const std::vector<std::wstring> expected_order = {
      L"Minecraft Mods", L"Minecraft Versions", L"TLauncher Game", L"TLauncher Mods",
      L"Downloads",      L"Desktop",            L"cheats",         L"clients"};
  // Positions may not decrease, but other roots may sit between two expected ones, so the check
  // only fixes the relative order of these eight.
  size_t last = 0;
  for (const auto& name : expected_order) {
    // Narrows each wide character to a char for the trace, which keeps ASCII names readable.
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const auto it = std::find(n.begin(), n.end(), name);
    ASSERT_NE(it, n.end());
    const auto pos = static_cast<size_t>(it - n.begin());
    EXPECT_GE(pos, last);
    last = pos;
  }
  // `ASSERT_NE` in the loop leaves the test on any missing name, so these dereferences run only
  // when all eight were found.
  EXPECT_EQ(find(locs, L"Minecraft Mods")->priority, "critical");
  EXPECT_EQ(find(locs, L"Minecraft Versions")->priority, "high");
  EXPECT_EQ(find(locs, L"cheats")->path, profile.home() / "Downloads" / "cheats");
  EXPECT_EQ(find(locs, L"Minecraft Config"), nullptr);  // absent folders are left out
  // A name that is merely longer than a real one must not match, since `find` compares whole
  // names.
  EXPECT_EQ(find(locs, L"cheatsss"), nullptr);
}

TEST(ScanLocations, RecentOnlyInDeepScans) {
  test::TestProfile profile;
  profile.make_dir("AppData/Roaming/Microsoft/Windows/Recent");
  EXPECT_EQ(find(get_scan_locations(false), L"Recent"), nullptr);
  const auto deep = get_scan_locations(true);
  ASSERT_NE(find(deep, L"Recent"), nullptr);
  EXPECT_EQ(find(deep, L"Recent")->priority, "high");
}

TEST(ScanLocations, AFileNamedModsIsStillARoot) {
  test::TestProfile profile;
  // A plain file sits where the mods folder would be, and the root is still listed, so the check
  // does not require a directory.
  profile.write("AppData/Roaming/.minecraft/mods", "not a folder");
  EXPECT_NE(find(get_scan_locations(false), L"Minecraft Mods"), nullptr);
}

}  // namespace
}  // namespace kestrel
