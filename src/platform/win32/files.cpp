// _wfopen, so UTF-16 paths reach the file system unchanged; temporary files
// and copies through the kernel's own calls.
#include "platform/files.h"

#include <string>

#include <windows.h>

namespace kestrel::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode;
  for (const char* p = mode; *p != '\0'; ++p) wide_mode += static_cast<wchar_t>(*p);
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::optional<std::int64_t> file_modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t written =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  constexpr std::uint64_t kFiletimeAt1970 = 116444736000000000;  // 100 ns ticks from 1601 to 1970
  if (written <= kFiletimeAt1970) return std::nullopt;
  return static_cast<std::int64_t>((written - kFiletimeAt1970) / 10000000);
}

std::optional<std::filesystem::path> create_temp_file() {
  wchar_t dir[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, dir);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  wchar_t name[MAX_PATH + 1] = {};
  // Unique number 0: the system picks the number and creates the empty file.
  if (GetTempFileNameW(dir, L"kc", 0, name) == 0) return std::nullopt;
  return std::filesystem::path(name);
}

bool copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool delete_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

}  // namespace kestrel::platform
