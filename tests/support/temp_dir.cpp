// Temporary folders and small file helpers for tests.
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace kestrel::test {
namespace fs = std::filesystem;

// Names take the form prefix-randomhex-counter. The process-wide counter separates names within
// one run and the random part separates runs. create_directory fails on an existing folder, so a
// clash simply retries, up to 100 times, and then throws.
fs::path make_temp_dir(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << prefix << '-' << std::hex << rd() << '-' << counter.fetch_add(1);
    const fs::path p = fs::temp_directory_path() / name.str();
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::TempDir(std::string_view prefix) : path_(make_temp_dir(prefix)) {}

// Errors are ignored, so the destructor never throws.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Creates the parent folders first and truncates an existing file. It throws if the open or any
// write fails.
void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Returns empty when the file cannot be opened. An empty file also gives empty, so callers cannot
// tell the two apart.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrel::test
