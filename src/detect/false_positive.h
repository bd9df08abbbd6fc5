// Paths that are never reported: libraries, runtimes and well-known mods.
#pragma once

#include <string>

namespace kestrel {

bool is_false_positive_path(const std::string& path);

}  // namespace kestrel
