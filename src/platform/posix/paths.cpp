// Home folder and executable path on Linux.
#include "platform/paths.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/unicode.h"

namespace kestrel::platform {

std::wstring user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return utf8_to_wide(home);
  }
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
  return std::filesystem::path(user_home()) / "AppData" / "Local";
}

std::optional<std::filesystem::path> roaming_app_data() {
  return std::filesystem::path(user_home()) / "AppData" / "Roaming";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> system_drive_root() { return std::nullopt; }

}  // namespace kestrel::platform
