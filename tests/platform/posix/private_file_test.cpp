// Secret files on Linux: mode 0600 whatever the umask, replaced whole.
#include "platform/private_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateFile, OnlyTheUserMayReadIt) {
  test::TempDir dir;
  const auto path = dir / "secret";
  const mode_t old_mask = ::umask(0);
  const bool written = platform::write_private_file(path, "token\n");
  ::umask(old_mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(test::read_file(path), "token\n");

  // A readable file in the way is replaced by a private one.
  test::write_file(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(platform::write_private_file(path, "new"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(test::read_file(path), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.tmp"));
}

TEST(PrivateFile, FailsWhereItCannotWrite) {
  test::TempDir dir;
  EXPECT_FALSE(platform::write_private_file(dir / "missing-folder" / "secret", "x"));
}

}  // namespace
}  // namespace kestrel
