// Whole-file reads: the limit, the expected size as a first guess, files
// that cannot be opened.
#include "platform/files.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

// Returns nullopt only for a file that cannot be opened. Otherwise it returns at most limit bytes
// from the start, and limit 0 gives "" rather than nullopt.
TEST(ReadFile, LimitAndExpectedSize) {
  test::TempDir dir("kestrel-read-file");
  // 200000 bytes is meant to outgrow the first buffer read_file fills, so the growth path is
  // exercised with and without a limit.
  const std::string big(200000, 'x');
  test::write_file(dir / "empty", "");
  test::write_file(dir / "small", "hello");
  test::write_file(dir / "big", big);
  struct Case {
    const char* name;
    const char* file;
    std::size_t limit;
    std::optional<std::size_t> expected_size;
    std::optional<std::string> read;
  };
  // expected_size is only a guess. With 2 for a 5-byte file it still reads "hello", with 50 it
  // stops at the real end, and with limit 4 an expected 5 is cut to "hell".
  const Case kCases[] = {
      {"missing", "none", 100, std::nullopt, std::nullopt},
      {"empty", "empty", 100, std::nullopt, ""},
      {"whole", "small", 100, std::nullopt, "hello"},
      {"cut at the limit", "small", 3, std::nullopt, "hel"},
      {"limit 0", "small", 0, std::nullopt, ""},
      {"expected size right", "small", 100, 5, "hello"},
      {"the file grew", "small", 100, 2, "hello"},
      {"the file shrank", "small", 100, 50, "hello"},
      {"expected above the limit", "small", 4, 5, "hell"},
      {"beyond the first buffer", "big", SIZE_MAX, std::nullopt, big},
      {"beyond the first buffer, cut", "big", 150000, std::nullopt, big.substr(0, 150000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_file(dir / c.file, c.limit, c.expected_size), c.read);
  }
}

}  // namespace
}  // namespace kestrel::platform
