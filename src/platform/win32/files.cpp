// _wfopen, so UTF-16 paths reach the file system unchanged.
#include "platform/files.h"

#include <string>

namespace kestrel::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wide_mode;
  for (const char* p = mode; *p != '\0'; ++p) wide_mode += static_cast<wchar_t>(*p);
  return _wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace kestrel::platform
