// Judging one path or file name by its final name: the signature catalogue's
// file-name matcher and the file-name rules. The file walk judges the files
// it does not open this way, and the trace scanners every name they find (a
// BAM entry, a recent-items file, a recycle-bin file, a batch file, a JAR in
// a version folder).
#pragma once

#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

// Appends the findings for `text` (a path or a bare file name, UTF-8):
//  - one per signature matched by its final name (SignatureMatcher::
//    match_file_name), made by apply_hit with the signature's own match type,
//    `text` as the path and the final name as the detail;
//  - at most one per file-name rule, in table order: the rule fires on the
//    first of its patterns found in the final name as an identifier (at
//    identifier boundaries, case ignored; an ordinary word only in the name
//    of an executable or archive or beside a word such as "client";
//    detect/vocabulary.h), with the
//    rule's name and level, `text` as the path, `match_type` (the caller's
//    label: the file walk's "Имя файла", a trace scanner's own) and the
//    rule's description, " — " and the final name.
// Nothing is de-duplicated or filtered here; the engine does that.
void append_filename_hits(std::string_view text, std::string_view match_type, std::vector<ScanHit>& hits);

// Whether a file-name rule's pattern (lower case) names the file `name`
// (as written), by the rule above.
bool rule_pattern_in_name(std::string_view name, std::string_view pattern);

}  // namespace kestrel
