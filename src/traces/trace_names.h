// Judging a path or file name found in a system trace (a BAM entry, a
// recent-items file, a recycle-bin file, a batch file, a JAR in a version
// folder) by the signature catalogue and the file-name rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

// The part of `text` after its last "/" or "\"; the whole text when it has
// neither (so a text ending in a separator gives the empty name).
std::string_view trace_final_name(std::string_view text);

// The extension of a file name as std::filesystem names it: from the last
// dot, unless that dot starts the name (".pf" alone has none). Case kept.
std::string trace_extension(std::string_view name);

// Appends the findings for `text` (a path or a bare file name, UTF-8):
//  - one per signature matched by its final name (SignatureMatcher::
//    match_file_name), made by apply_hit with the signature's own match type,
//    `text` as the path and the final name as the detail;
//  - at most one per file-name rule, in table order: the rule fires on the
//    first of its patterns found in the lower-cased final name, with the
//    rule's name and level, `text` as the path, `match_type` (the calling
//    scanner's label) and the rule's description, " — " and the final name.
// Nothing is de-duplicated or filtered here; the engine does that.
void append_filename_hits(std::string_view text, std::string_view match_type, std::vector<ScanHit>& hits);

}  // namespace kestrel
