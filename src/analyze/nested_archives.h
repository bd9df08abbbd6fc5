// Archives packed inside archives: a JAR in a ZIP, a mod's bundled JARs
// (META-INF/jars/, META-INF/jarjar/), a ZIP in a JAR. Each packed ".jar" or
// ".zip" is opened with the same reader and judged as a JAR on the path
// "outer!inner" ("outer!mid!inner" one level further), so renaming the
// inner file hides nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

// The deepest archive opened: the file itself counts as depth 1, so
// "outer!mid!inner" is read and nothing inside "inner" is opened.
inline constexpr int kMaxArchiveDepth = 3;

// What all the packed archives below one file may inflate together: their
// own bytes, taken whole, count against it (the entries read inside each
// stay within the JAR reader's limits).
struct NestedBudget {
  std::uint64_t bytes_left = 64u << 20;
};

// Whether a packed entry's name is an archive that is opened (".jar" or
// ".zip", any case).
bool is_packed_archive_name(std::string_view lower_name);

// Opens every packed archive in `bytes` (the archive at `path`, at `depth`),
// judges each as a JAR and goes on into it while depth allows; what does not
// fit the budget is left unread.
void judge_packed_archives(std::string_view bytes, const std::string& path, int depth, NestedBudget& budget,
                           std::vector<ScanHit>& hits);

}  // namespace kestrel
