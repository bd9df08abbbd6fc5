// Paths that are never reported: libraries, runtimes and well-known mods.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// True when the path holds one of the false-positive fragments (mod
// loaders, runtimes, the folders "libraries", "jre" and "jdk" with either
// separator, well-known legitimate mods) as an identifier (case ignored,
// starting and ending on identifier boundaries, detect/vocabulary.h), or
// when its file name is exactly "client.jar" or "rt.jar".
bool is_false_positive_path(std::string_view path);

// A file whose own name (the path's final component) names a legitimate
// mod: one of the tokens in the name as an identifier ("creativecore" is
// not "creativecoreinject"); in a "mods" folder also a
// name with "vision-"/"vision_", or with both "forge-" and "minecraftforge".
// It clears name-based findings only: what a file holds is judged whatever
// it is called.
bool is_whitelisted_mod_path(const std::string& path);

}  // namespace kestrel
