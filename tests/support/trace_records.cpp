// Folder entries for the judges' tests.
#include "support/trace_records.h"

#include "platform/unicode.h"

namespace kestrel::test {
namespace {

platform::FolderEntry make(const std::string& path, platform::EntryType type, std::optional<std::uint64_t> size) {
  platform::FolderEntry e;
  e.path = platform::utf8_to_path(path);
  // Either separator ends the name: C:\Windows\Prefetch\Layout.ini gives Layout.ini, and a path
  // with neither separator is its own name. The modified time is left at FolderEntry's default.
  const std::size_t separator = path.find_last_of("/\\");
  e.name = separator == std::string::npos ? path : path.substr(separator + 1);
  e.type = type;
  e.size = size;
  return e;
}

}  // namespace

platform::FolderEntry file_entry(const std::string& path, std::optional<std::uint64_t> size) {
  return make(path, platform::EntryType::regular, size);
}

platform::FolderEntry dir_entry(const std::string& path) {
  // A folder has no size, so the judges see std::nullopt rather than the zero file_entry uses by
  // default.
  return make(path, platform::EntryType::directory, std::nullopt);
}

}  // namespace kestrel::test
