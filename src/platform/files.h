// Opening, reading, copying and deleting files by their full (wide) path;
// temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::platform {

// std::fopen with a path that may hold any Unicode character; mode as for
// fopen ("rb", "wb", "ab"). Null when the file cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The first `limit` bytes of a file (all of it when it is shorter), read as
// bytes. A read that fails part-way gives what arrived before it; none when
// the file cannot be opened. `expected_size`, when the caller knows it, sizes
// the first read (one byte more, to see a file that grew); without it the
// buffer grows from 64 KiB.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit,
                                     std::optional<std::size_t> expected_size = std::nullopt);

// When a file was last changed, in seconds since 1970 UTC; none when its
// attributes cannot be read.
std::optional<std::int64_t> file_modified_time(const std::filesystem::path& path);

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
