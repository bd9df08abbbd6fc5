// 0600 files, created that way rather than narrowed afterwards.
#include "platform/private_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::platform {

bool write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string tmp = path.string() + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fchmod sets exactly 0600, whatever the umask made of the create mode.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view rest = bytes;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // fsync before the rename means the new name only ever points at data already written.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after a failure and is checked in its own right.
  ok = (::close(fd) == 0) && ok;
  // rename swaps the finished file in for path in one step.
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace kestrel::platform
