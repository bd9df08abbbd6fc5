// The pass over a process's listed memory regions, the same on every system.
#include <algorithm>
#include <string>

#include "platform/detail/region_reader.h"

namespace kestrel::platform::detail {

RegionReadSummary read_regions(std::vector<MemoryRegion> regions, const RegionReadOptions& options,
                               const ReadSpanFn& read, const std::function<bool(const MemoryChunk&)>& visit) {
  RegionReadSummary summary;
  summary.regions_listed = regions.size();
  for (const MemoryRegion& r : regions) summary.bytes_listed += r.size;
  std::stable_sort(regions.begin(), regions.end(),
                   [](const MemoryRegion& a, const MemoryRegion& b) { return a.size < b.size; });

  std::string buffer(std::max<std::size_t>(options.read_size, 4096), '\0');
  for (const MemoryRegion& region : regions) {
    bool any = false;
    for (std::uint64_t offset = 0; offset < region.size;) {
      if (options.cancel != nullptr && options.cancel->load()) {
        summary.stopped = true;
        return summary;
      }
      if (std::chrono::steady_clock::now() >= options.deadline) {
        summary.deadline_cut = true;
        return summary;
      }
      const std::uint64_t budget_left = options.max_bytes - summary.bytes_read;
      if (budget_left == 0) {
        summary.budget_cut = true;
        return summary;
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({region.size - offset, buffer.size(), budget_left}));
      const std::size_t got = std::min(read(region.base + offset, buffer.data(), want), want);
      if (got > 0) {
        summary.bytes_read += got;
        any = true;
        if (!visit(MemoryChunk{region.base, region.size, offset, std::string_view(buffer.data(), got)})) {
          summary.stopped = true;
          summary.regions_read += 1;
          return summary;
        }
      }
      // A short or failed read (a page released meanwhile) skips the rest of
      // that span only.
      offset += want;
    }
    if (any) summary.regions_read += 1;
  }
  return summary;
}

}  // namespace kestrel::platform::detail
