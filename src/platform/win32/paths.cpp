// Profile folder and module path from the shell and the kernel.
#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/unique_handle.h"

namespace kestrel::platform {

std::wstring user_home() {
  TaskMemoryText path;
  // A failed lookup gives the public profile folder; a success with no text gives an empty string.
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, path.receive()))) return L"C:\\Users\\Public";
  return path ? path.get() : L"";
}

namespace {

std::optional<std::filesystem::path> shell_folder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // SHGetFolderPathW writes at most MAX_PATH characters; an empty result counts as no folder.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return std::nullopt;
  if (buffer[0] == L'\0') return std::nullopt;
  return std::filesystem::path(buffer);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() { return shell_folder(CSIDL_LOCAL_APPDATA); }
std::optional<std::filesystem::path> roaming_app_data() { return shell_folder(CSIDL_APPDATA); }

std::optional<std::filesystem::path> executable_path() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A result equal to MAX_PATH means the name was cut short, so a path is returned only when it
  // fit.
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::filesystem::path> system_drive_root() {
  // The root is fixed rather than looked up.
  return std::filesystem::path(L"C:\\");
}

// No folders are reported on this platform.
std::vector<GameFolder> native_game_folders() { return {}; }

}  // namespace kestrel::platform
