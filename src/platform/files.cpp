// Whole-file reads, over the target's open_file.
#include "platform/files.h"

#include <algorithm>
#include <memory>

namespace kestrel::platform {

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit,
                                     std::optional<std::size_t> expected_size) {
  const std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
  if (!file) return std::nullopt;
  // One byte over the expected size lets a full first read show a file that grew: expected 100
  // with limit 1000 reads 101 bytes.
  const std::size_t first = expected_size ? (*expected_size < limit ? *expected_size + 1 : limit)
                                          : std::min<std::size_t>(65536, limit);
  std::string bytes(first, '\0');
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A short read means the end or a failure, so only a full buffer still below the limit reads on.
  while (got == bytes.size() && bytes.size() < limit) {
    // Doubles until the buffer passes half the limit, then takes the limit itself, so it never
    // grows past it.
    bytes.resize(bytes.size() > limit / 2 ? limit : std::max<std::size_t>(bytes.size() * 2, 1));
    got += std::fread(bytes.data() + got, 1, bytes.size() - got, file.get());
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace kestrel::platform
