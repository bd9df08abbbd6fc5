// fopen on the path's bytes.
#include "platform/files.h"

namespace kestrel::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace kestrel::platform
