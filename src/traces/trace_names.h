// Names found in system traces: their extensions. The names themselves are
// judged by append_filename_hits (detect/file_name_hits.h).
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// The extension of a file name as std::filesystem names it: from the last
// dot, unless that dot starts the name (".pf" alone has none). Case kept.
std::string trace_extension(std::string_view name);

}  // namespace kestrel
