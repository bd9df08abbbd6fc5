// Where things are: the user's profile folder, its application data folders,
// the running executable, the Windows system drive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::platform {

// The profile folder (Windows: the known folder "Profile", or C:\Users\Public
// when it cannot be determined; Linux: $HOME, then the password database).
std::wstring user_home();

// The per-user application data folders: local (Windows: CSIDL_LOCAL_APPDATA)
// and roaming (CSIDL_APPDATA). None when the shell cannot tell. Linux mirrors
// a Windows profile: <home>/AppData/Local and <home>/AppData/Roaming.
std::optional<std::filesystem::path> local_app_data();
std::optional<std::filesystem::path> roaming_app_data();

// Full path of the running executable, if the system tells it.
std::optional<std::filesystem::path> executable_path();

// A folder where this system's own Minecraft installations and launchers keep
// what a scan looks at, when it differs from the Windows profile layout.
struct GameFolder {
  std::wstring name;              // as the scan shows the root
  std::filesystem::path path;     // may not exist
  const char* priority;           // "critical" or "high", as its Windows counterpart
};

// Linux: ~/.minecraft (its parts, as on Windows), the instances of Prism
// Launcher and MultiMC (also their Flatpak folders under ~/.var/app),
// ATLauncher's instances, TLauncher's game folder, and the download and
// desktop folders named in ~/.config/user-dirs.dirs when they are not
// ~/Downloads and ~/Desktop. Empty on Windows, whose places the scan knows.
std::vector<GameFolder> native_game_folders();

// Root of the Windows system drive (C:\); none on Linux, where the fixed
// drive-C locations of a scan do not exist.
std::optional<std::filesystem::path> system_drive_root();

}  // namespace kestrel::platform
