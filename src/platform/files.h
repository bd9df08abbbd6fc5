// Opening, copying and deleting files by their full (wide) path; temporary
// files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

namespace kestrel::platform {

// std::fopen with a path that may hold any Unicode character; mode as for
// fopen ("rb", "wb", "ab"). Null when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// A new, empty file with a unique name in the system's temporary folder, its
// name starting with "kc". None when no such file could be made.
std::optional<std::filesystem::path> create_temp_file();

// Copies a regular file over `to` (replacing it). Files that another program
// holds open for writing are copied as they are at that moment.
bool copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes one file; false when it is not there or cannot be deleted.
bool delete_file(const std::filesystem::path& path);

// For std::unique_ptr<std::FILE, FileCloser>.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace kestrel::platform
