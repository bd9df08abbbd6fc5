// Home folder and executable path on Linux.
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/unicode.h"

namespace kestrel::platform {

std::wstring user_home() {
  // HOME wins when set and non-empty; an empty HOME falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return utf8_to_wide(home);
  }
  // getpwuid_r stores the entry's strings in this buffer; if 16384 bytes are too few the call
  // fails and /tmp is used.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return utf8_to_wide(result->pw_dir);
  }
  return L"/tmp";
}

std::optional<std::filesystem::path> local_app_data() {
  // The Windows folder layout is mirrored under the home folder, so this always has a value, such
  // as /home/u/AppData/Local.
  return std::filesystem::path(user_home()) / "AppData" / "Local";
}

std::optional<std::filesystem::path> roaming_app_data() {
  return std::filesystem::path(user_home()) / "AppData" / "Roaming";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // /proc/self/exe is a link to the running executable; without /proc the read fails and no value
  // is given.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> system_drive_root() { return std::nullopt; }

namespace {

namespace fs = std::filesystem;

// Instances looked at per launcher folder; a launcher with more is unusual.
constexpr std::size_t kMaxInstances = 256;

std::wstring wide_name(const fs::path& path) { return utf8_to_wide(path.filename().string()); }

// The parts of a game folder a scan looks at, with the priorities of the
// Windows .minecraft folder; `all` for a .minecraft of its own (an instance
// shares the launcher's versions and libraries).
void add_game_parts(std::vector<GameFolder>& out, const std::wstring& prefix, const fs::path& game, bool all) {
  // The order of these calls is the order of the output; prefix ends with a space, so "Minecraft "
  // gives labels such as "Minecraft Mods".
  out.push_back({prefix + L"Mods", game / "mods", "critical"});
  out.push_back({prefix + L"Config", game / "config", "critical"});
  if (all) {
    out.push_back({prefix + L"Versions", game / "versions", "high"});
    out.push_back({prefix + L"Libraries", game / "libraries", "high"});
  }
  out.push_back({prefix + L"Logs", game / "logs", "critical"});
  if (all) {
    // These two labels take no prefix, since only a folder with all set reaches them.
    out.push_back({L"Baritone cache", game / "baritone", "critical"});
    out.push_back({L"MonoDLC Config", game / "monodlc", "critical"});
  }
}

// The sub-folders of an instances folder, in name order, at most kMaxInstances.
std::vector<fs::path> instance_folders(const fs::path& instances) {
  std::vector<fs::path> out;
  std::error_code ec;
  // skip_permission_denied and the error_code overload turn a missing or unreadable instances
  // folder into an empty list instead of an exception.
  fs::directory_iterator it(instances, fs::directory_options::skip_permission_denied, ec);
  // The cap is applied in directory order before sorting, so with more than 256 sub-folders the
  // kept ones are not the first 256 by name.
  for (; !ec && it != fs::directory_iterator() && out.size() < kMaxInstances; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder counts as an instance.
    if (it->is_directory(type_ec) && !type_ec) out.push_back(it->path());
  }
  // Sorting by path gives the same order on every run, whatever order the directory listing used.
  std::sort(out.begin(), out.end());
  return out;
}

// Prism Launcher and MultiMC keep each instance's game folder in
// <instance>/.minecraft (older versions: <instance>/minecraft).
void add_multimc_style(std::vector<GameFolder>& out, const std::wstring& launcher, const fs::path& instances) {
  for (const fs::path& instance : instance_folders(instances)) {
    // For example, launcher "MultiMC" and instance "Pack" give the prefix "MultiMC Pack ", hence
    // labels like "MultiMC Pack Mods".
    const std::wstring prefix = launcher + L" " + wide_name(instance) + L" ";
    // Both names are checked; an instance holding both adds both sets of parts under the same
    // labels.
    for (const char* game : {".minecraft", "minecraft"}) {
      std::error_code ec;
      if (fs::is_directory(instance / game, ec)) add_game_parts(out, prefix, instance / game, false);
    }
  }
}

// ATLauncher's instance folder is the game folder itself.
void add_atlauncher(std::vector<GameFolder>& out, const fs::path& instances) {
  for (const fs::path& instance : instance_folders(instances)) {
    add_game_parts(out, L"ATLauncher " + wide_name(instance) + L" ", instance, false);
  }
}

// XDG_DOWNLOAD_DIR and XDG_DESKTOP_DIR from ~/.config/user-dirs.dirs: a
// localised desktop names them in its own language ("$HOME/Загрузки").
std::optional<fs::path> user_dir(const fs::path& home, const std::string& variable) {
  // A missing file makes the first getline fail, so the result is no value.
  std::ifstream in(home / ".config" / "user-dirs.dirs");
  std::string line;
  const std::string start = variable + "=\"";
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix; commented-out lines begin with '#' and never
    // match.
    if (line.rfind(start, 0) != 0) continue;
    const size_t close = line.find('"', start.size());
    if (close == std::string::npos) return std::nullopt;
    const std::string value = line.substr(start.size(), close - start.size());
    // Only the first matching line counts; "$HOME/Downloads" becomes home/"Downloads", substr(6)
    // dropping "$HOME/".
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    // An absolute value is taken as it stands; a relative or empty one gives no value.
    if (!value.empty() && value[0] == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<GameFolder> native_game_folders() {
  std::vector<GameFolder> out;
  // The home folder goes through UTF-8 to become a path built from its bytes.
  const fs::path home = utf8_to_path(wide_to_utf8(user_home()));
  const fs::path share = home / ".local" / "share";
  const fs::path flatpak = home / ".var" / "app";

  add_game_parts(out, L"Minecraft ", home / ".minecraft", true);
  const fs::path tlauncher = home / ".tlauncher" / "legacy" / "Minecraft" / "game";
  // These fixed entries are added whether or not the folders exist; only instance entries depend
  // on what is on disk.
  out.push_back({L"TLauncher Game", tlauncher, "critical"});
  out.push_back({L"TLauncher Mods", tlauncher / "mods", "critical"});

  add_multimc_style(out, L"Prism Launcher", share / "PrismLauncher" / "instances");
  // Flatpak installs keep their data under ~/.var/app/<id>/data.
  add_multimc_style(out, L"Prism Launcher", flatpak / "org.prismlauncher.PrismLauncher" / "data" / "PrismLauncher" /
                                                "instances");
  add_multimc_style(out, L"MultiMC", share / "multimc" / "instances");
  add_multimc_style(out, L"MultiMC", home / "MultiMC" / "instances");
  add_multimc_style(out, L"MultiMC", flatpak / "org.multimc.MultiMC" / "data" / "multimc" / "instances");
  add_atlauncher(out, share / "ATLauncher" / "instances");
  add_atlauncher(out, home / "ATLauncher" / "instances");
  add_atlauncher(out, flatpak / "com.atlauncher.ATLauncher" / "data" / "instances");

  for (const auto& [variable, name, usual] : {std::tuple<const char*, const wchar_t*, const char*>{
                                                  "XDG_DOWNLOAD_DIR", L"Downloads", "Downloads"},
                                              {"XDG_DESKTOP_DIR", L"Desktop", "Desktop"}}) {
    const std::optional<fs::path> dir = user_dir(home, variable);
    // A user folder equal to home itself, or to its usual ~/Downloads or ~/Desktop, is skipped.
    if (dir && *dir != home && *dir != home / usual) out.push_back({name, *dir, "critical"});
  }
  return out;
}

}  // namespace kestrel::platform
