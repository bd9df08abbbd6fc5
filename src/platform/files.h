// Opening files by their full (wide) path with C stdio.
#pragma once

#include <cstdio>
#include <filesystem>

namespace kestrel::platform {

// std::fopen with a path that may hold any Unicode character; mode as for
// fopen ("rb", "wb", "ab"). Null when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace kestrel::platform
