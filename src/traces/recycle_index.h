// The index file the Windows recycle bin keeps for each deleted file or
// folder ("$I" followed by the same six characters as its "$R" content
// file): where the file was, how large it was, when it was deleted.
//
//   version 1 (Windows Vista to 8): 8-byte version = 1, 8-byte size,
//     8-byte FILETIME, then the path in 260 UTF-16LE characters, NUL-padded;
//   version 2 (Windows 10 and 11): 8-byte version = 2, 8-byte size, 8-byte
//     FILETIME, 4-byte path length in characters (the NUL included), then
//     the path in UTF-16LE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

struct RecycleIndexRecord {
  int version = 0;                      // 1 or 2
  std::uint64_t size = 0;               // the deleted file's size in bytes
  std::uint64_t deleted_filetime = 0;   // 100 ns since 1601-01-01 UTC
  std::string original_path;            // UTF-8, never empty
};

// The most an index file can hold: a version-2 header and a path of the
// longest length Windows allows (32767 characters).
inline constexpr std::size_t kRecycleIndexMaxBytes = 28 + 2 * 32767;

// The record in `bytes`, or none when they are not an index file: too short
// for the header, another version, a version-2 length of zero, above 32767
// or beyond the bytes there are, or an empty path. The path ends at its
// first NUL; unpaired surrogates become U+FFFD.
std::optional<RecycleIndexRecord> parse_recycle_index(std::string_view bytes);

// Whether a file name is an index file's: "$I" and at least one more
// character (either case, as the shell itself does not care).
bool is_recycle_index_name(std::string_view name);

}  // namespace kestrel
