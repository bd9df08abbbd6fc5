// fopen on the path's bytes; temporary files with mkstemp.
#include "platform/files.h"

#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // The path's native bytes go to fopen unchanged, with no conversion, and a null return means the
  // open failed.
  return std::fopen(path.c_str(), mode);
}

std::optional<std::int64_t> file_modified_time(const std::filesystem::path& path) {
  struct stat st {};
  // Any stat failure, a missing file included, gives no value rather than a time; the value
  // returned is st_mtime in whole seconds.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

std::optional<std::filesystem::path> create_temp_file() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // mkstemp rewrites the six trailing X characters in place, so it needs this writable std::string
  // copy and not the path itself.
  std::string name = (dir / "kcXXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  // Only the descriptor is closed: the file stays created and empty for callers to open by its
  // path.
  return std::filesystem::path(name);
}

bool copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // A missing source, or one that is a folder or other non-regular file, gives false before any
  // copy is tried.
  if (!std::filesystem::is_regular_file(from, ec)) return false;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

bool delete_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace kestrel::platform
