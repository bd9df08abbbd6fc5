// Fixture profiles.
#include "support/profile.h"

#include <system_error>
#include <utility>

#include "base/data_paths.h"
#include "support/temp_dir.h"

namespace kestrel::test {
namespace fs = std::filesystem;

// The default home is whatever get_user_home_path returns.
TestProfile::TestProfile() : home_(get_user_home_path()) {}

TestProfile::TestProfile(fs::path home) : home_(std::move(home)) {}

// Removed newest first, with errors ignored, so the destructor never throws.
TestProfile::~TestProfile() {
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    std::error_code ec;
    fs::remove_all(*it, ec);
  }
}

// Walks down from home_ one part at a time. For home/a/b/c.txt, where home/a exists but home/a/b
// does not, it records home/a/b, so removing that later takes c.txt with it. Nothing is recorded
// when the path already exists.
void TestProfile::track(const fs::path& full) {
  // Remember the outermost folder or file that did not exist before.
  fs::path first_new;
  fs::path cur = home_;
  for (const auto& part : full.lexically_relative(home_)) {
    cur /= part;
    std::error_code ec;
    if (!fs::exists(cur, ec)) {
      first_new = cur;
      break;
    }
  }
  if (!first_new.empty()) created_.push_back(first_new);
}

fs::path TestProfile::make_dir(std::string_view rel) {
  // Normalised so that "." and ".." parts resolve before track compares the path with home_.
  const fs::path full = (home_ / fs::path(std::string(rel))).lexically_normal();
  track(full);
  fs::create_directories(full);
  return full;
}

fs::path TestProfile::write(std::string_view rel, std::string_view bytes) {
  const fs::path full = (home_ / fs::path(std::string(rel))).lexically_normal();
  track(full);
  write_file(full, bytes);
  return full;
}

}  // namespace kestrel::test
