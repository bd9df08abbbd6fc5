// Archives inside archives.
#include "analyze/nested_archives.h"

#include <algorithm>

#include "analyze/jar_detectors.h"
#include "analyze/jar_reader.h"
#include "analyze/zip_reader.h"
#include "base/text.h"
#include "detect/false_positive.h"

namespace kestrel {

// The name must already be lower-cased; packed ".litemod" or ".fabricmod" entries are not opened.
bool is_packed_archive_name(std::string_view lower_name) {
  return lower_name.ends_with(".jar") || lower_name.ends_with(".zip");
}

void judge_packed_archives(std::string_view bytes, const std::string& path, int depth, NestedBudget& budget,
                           std::vector<ScanHit>& hits) {
  // A call at depth 3 or more returns without opening anything.
  if (depth >= kMaxArchiveDepth) return;
  auto archive = ZipArchive::open(bytes);
  if (!archive || archive->size() > kJarMaxEntries) return;
  const SignatureMatcher matcher;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const ZipEntry entry = archive->entry(i);
    std::string name(entry.name);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!is_packed_archive_name(to_lower(name))) continue;
    // The whole inner archive is needed (its directory is at its end); one
    // that declares more than the budget holds is not started.
    if (entry.size == 0 || entry.size > budget.bytes_left || entry.size > kJarMaxBytes) continue;
    auto inner = archive->read(i, static_cast<std::size_t>(entry.size));
    if (!inner || inner->empty()) continue;
    // The budget is charged with the bytes actually read, clamped so it stops at zero instead of
    // wrapping.
    budget.bytes_left -= std::min<std::uint64_t>(budget.bytes_left, inner->size());
    const std::string inner_path = path + "!" + name;
    // A whitelisted path skips only the name test; the contents are still judged below.
    if (!is_whitelisted_mod_path(inner_path)) {
      apply_matcher_hits(matcher, inner_path, matcher.match_file_name(final_component(name)), hits);
    }
    JarScanData data;
    data.path = inner_path;
    data.file_name = std::string(final_component(name));
    data.size_kb = static_cast<std::uint32_t>(inner->size() / 1024);
    // Always a full read, not fast. The descent below runs even when this read fails, opening the
    // bytes afresh.
    if (fill_jar_data_from_bytes(*inner, data, false)) judge_jar_data(matcher, data, false, hits);
    // One level deeper with the same budget, so every level below one file draws on a single 64
    // MiB allowance.
    judge_packed_archives(*inner, inner_path, depth + 1, budget, hits);
  }
}

}  // namespace kestrel
