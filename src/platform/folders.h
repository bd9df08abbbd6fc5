// Folder walks and small file reads for the trace scanners: what a folder
// holds (names, kinds, sizes), whether a path exists, the tail of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace kestrel::platform {

enum class EntryType { directory, regular, other };

struct FolderEntry {
  std::filesystem::path path;  // the walked folder joined with the entry's relative path
  std::string name;            // the final component, UTF-8
  EntryType type = EntryType::other;
  int depth = 0;                       // 0: a direct child of the walked folder
  std::optional<std::uint64_t> size;   // regular files, when the system tells it
  // The last change, in seconds since 1970 UTC, when the system tells it.
  std::optional<std::int64_t> modified;
};

enum class WalkEnd {
  finished,  // every entry within reach was visited
  stopped,   // the visitor asked to stop
  failed,    // listing a folder failed for a reason other than access
  missing,   // the folder does not exist
  denied,    // the folder itself may not be listed
};

// Folders at every depth are entered.
inline constexpr int kEnterAllDepths = std::numeric_limits<int>::max();

// Visits the entries below `root` depth first: each folder's entries in the
// file system's order, a folder visited just before its own entries. Folders
// at a depth below `enter_below` are entered (0: only `root` is listed).
// Folders below `root` that may not be entered are skipped (`root` itself
// ends the walk as denied); links to folders (symbolic
// links, junctions) are visited but never entered; any other error while
// listing ends the walk. `visit` returns false to stop the walk.
WalkEnd walk_folder(const std::filesystem::path& root, int enter_below,
                    const std::function<bool(const FolderEntry&)>& visit);

// True when a file or folder exists at `path` (links followed).
bool path_exists(const std::filesystem::path& path);

// The last `max_bytes` bytes of a file (the whole file when it is smaller),
// read as bytes; the file is opened sharing it with writers. None when the
// file does not open or a read fails.
std::optional<std::string> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kestrel::platform
