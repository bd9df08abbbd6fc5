// Where things are: the user's profile folder, its application data folders,
// the running executable, the Windows system drive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// Root of the Windows system drive (C:\); none on Linux, where the fixed
// drive-C locations of a scan do not exist.
std::optional<std::filesystem::path> system_drive_root();

}  // namespace kestrel::platform
