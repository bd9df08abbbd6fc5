// The recycle bin's index files.
#include "traces/recycle_index.h"

#include <algorithm>

#include "traces/utf16le.h"

namespace kestrel {
namespace {

// The header is three 8-byte little-endian fields: version, size, deletion time.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kVersion1PathUnits = 260;
constexpr std::uint32_t kLongestPath = 32767;

// Reads from byte 7 down, so byte 0 ends up least significant.
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<RecycleIndexRecord> parse_recycle_index(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  RecycleIndexRecord record;
  const std::uint64_t version = le64(p);
  record.size = le64(p + 8);
  record.deleted_filetime = le64(p + 16);
  if (version == 1) {
    // The path field is fixed; a file cut short keeps the part it has.
    record.version = 1;
    // A 544-byte file gives (544 - 24) / 2 = 260 units; a 100-byte one gives 38, kept as far as it
    // goes.
    const std::size_t units = std::min(kVersion1PathUnits, (bytes.size() - kHeaderBytes) / 2);
    record.original_path = utf16le_to_utf8(p + kHeaderBytes, units);
  } else if (version == 2) {
    record.version = 2;
    if (bytes.size() < kHeaderBytes + 4) return std::nullopt;
    const std::uint32_t units = le32(p + kHeaderBytes);
    if (units == 0 || units > kLongestPath) return std::nullopt;
    // Compared by division so units * 2 cannot overflow; a length of 10 needs at least 48 bytes.
    if ((bytes.size() - kHeaderBytes - 4) / 2 < units) return std::nullopt;
    record.original_path = utf16le_to_utf8(p + kHeaderBytes + 4, units);
  } else {
    return std::nullopt;
  }
  // A path whose first unit is NUL comes out empty and rejects the file.
  if (record.original_path.empty()) return std::nullopt;
  return record;
}

bool is_recycle_index_name(std::string_view name) {
  // Needs a character after "$I" or "$i", so "$I" alone is not an index name.
  return name.size() > 2 && name[0] == '$' && (name[1] == 'I' || name[1] == 'i');
}

}  // namespace kestrel
