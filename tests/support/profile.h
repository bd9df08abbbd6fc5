// A fixture profile: files and folders placed at fixed places under the
// user's profile folder (which is what a scan reads), removed again when the
// object dies. On Linux the test programs run with a temporary HOME; under
// Wine the profile is the build prefix's own. End-to-end tests give the
// profile folder of the program they run.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace kestrel::test {

class TestProfile {
 public:
  TestProfile();
  explicit TestProfile(std::filesystem::path home);
  ~TestProfile();
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // rel uses "/" between parts; returns the full path.
  std::filesystem::path make_dir(std::string_view rel);
  std::filesystem::path write(std::string_view rel, std::string_view bytes);

 private:
  void track(const std::filesystem::path& full);

  std::filesystem::path home_;
  std::vector<std::filesystem::path> created_;  // top-most new entries
};

}  // namespace kestrel::test
