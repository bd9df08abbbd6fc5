// Paths that are never reported: libraries, runtimes and well-known mods.
#pragma once

#include <string_view>

namespace kestrel {

// True when the lower-cased path contains one of 43 fragments (mod loaders,
// runtimes, "\libraries\", "\jre\", "\jdk\" in Windows form, well-known
// legitimate mods), or when its file name is exactly "client.jar" or "rt.jar".
bool is_false_positive_path(std::string_view path);

}  // namespace kestrel
