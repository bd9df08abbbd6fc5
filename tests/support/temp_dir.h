// Temporary folders and small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel::test {

// A new, empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(std::string_view prefix);

// A temporary folder removed with everything in it when the object dies.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kestrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kestrel::test
