// Paths that are never reported: libraries, runtimes and well-known mods.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// True when the lower-cased path contains one of the false-positive
// fragments (mod loaders, runtimes, "\libraries\", "\jre\", "\jdk\" in
// Windows form, well-known legitimate mods), or when its file name is exactly
// "client.jar" or "rt.jar".
bool is_false_positive_path(std::string_view path);

// A file whose own name (the path's final component) names a legitimate
// mod: one of the tokens anywhere in the name; in a "mods" folder also a
// name with "vision-"/"vision_", or with both "forge-" and "minecraftforge".
// It clears name-based findings only: what a file holds is judged whatever
// it is called.
bool is_whitelisted_mod_path(const std::string& path);

}  // namespace kestrel
