// Internal to the folder readers (posix/folders.cpp, win32/folders.cpp): the
// depth-first walk over a function that lists one folder. The walk keeps its
// own stack of listed folders instead of recursing, so a tree nested
// thousands of levels deep (easy to make on purpose) cannot exhaust the
// thread's stack.
#pragma once

#include <utility>
#include <vector>

#include "platform/folders.h"

namespace kestrel::platform::detail {

enum class ListResult { ok, denied, failed };

// One folder's entries; `links[i]` marks an entry that is a link to
// elsewhere (never entered).
struct Listing {
  ListResult result = ListResult::ok;
  std::vector<FolderEntry> entries;
  std::vector<bool> links;
};

// `list(folder, depth)` reads one folder whole, its entries at `depth`.
template <typename ListFn>
WalkEnd walk_listed(const std::filesystem::path& root, int enter_below, ListFn list,
                    const std::function<bool(const FolderEntry&)>& visit) {
  struct Level {
    Listing listing;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back(Level{list(root, 0), 0});
  // The walked folder itself must open; a folder below it that may not be
  // entered is skipped.
  if (stack.back().listing.result == ListResult::denied) return WalkEnd::denied;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.listing.entries.size()) {
      // Entries read before a listing failed have been visited, as an
      // iteration that fails at its next step would have visited them.
      if (top.listing.result == ListResult::failed) return WalkEnd::failed;
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const bool link = top.listing.links[i];
    const FolderEntry& entry = top.listing.entries[i];
    if (!visit(entry)) return WalkEnd::stopped;
    if (entry.type != EntryType::directory || link || entry.depth >= enter_below) continue;
    Listing child = list(entry.path, entry.depth + 1);  // before the push: `entry` lives in `stack`
    stack.push_back(Level{std::move(child), 0});
  }
  return WalkEnd::finished;
}

}  // namespace kestrel::platform::detail
