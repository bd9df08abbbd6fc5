// Fuzzes the recycle bin's index-file parser with arbitrary file contents,
// and the judge that names the deleted file by it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "traces/recycle_index.h"
#include "traces/shell_traces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto record = parse_recycle_index(bytes);
  if (record && record->original_path.empty()) __builtin_trap();
  RecycleBinJudge judge([&](const std::filesystem::path&) { return std::optional<std::string>(bytes); });
  platform::FolderEntry entry;
  entry.path = "C:\\$Recycle.Bin\\S-1-5-21\\$IABCDEF.jar";
  entry.name = "$IABCDEF.jar";
  entry.type = platform::EntryType::regular;
  judge(entry);
  return 0;
}
