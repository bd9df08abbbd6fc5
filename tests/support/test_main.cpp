// The main of every test program: on Linux the tests run with HOME pointing
// at a fresh folder, so nothing they do (activity log, fixture profiles)
// touches the real profile of whoever runs them. Under Wine the profile is
// the build's own prefix already.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
  const std::filesystem::path home = kestrel::test::make_temp_dir("kestrel-home");
  setenv("HOME", home.c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
#else
  return RUN_ALL_TESTS();
#endif
}
