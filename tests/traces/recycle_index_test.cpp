// The recycle bin's index files, parsed from assembled bytes.
#include "traces/recycle_index.h"

#include <string>

#include <gtest/gtest.h>

#include "support/recycle_index_bytes.h"

namespace kestrel {
namespace {

using test::recycle_index_v1;
using test::recycle_index_v2;

constexpr std::uint64_t kDeleted = 133'500'000'000'000'000ull;  // a FILETIME in 2024

// One path, size and deletion time are built into both on-disk layouts; each must parse back to
// the same record, and only the version field tells them apart.
TEST(RecycleIndex, BothVersions) {
  const std::u16string path = u"C:\\Users\\Iris\\Downloads\\wurst-client.jar";
  struct Case {
    const char* name;
    std::string bytes;
    int version;
  };
  const Case kCases[] = {
      {"version 1", recycle_index_v1(path, 4'812'331, kDeleted), 1},
      {"version 2", recycle_index_v2(path, 4'812'331, kDeleted), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto record = parse_recycle_index(c.bytes);
    // ASSERT_TRUE returns from the whole test on failure, so the dereferences below never run on
    // an empty result.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, c.version);
    EXPECT_EQ(record->size, 4'812'331u);
    EXPECT_EQ(record->deleted_filetime, kDeleted);
    // The path is stored as UTF-16 and comes back as UTF-8 text.
    EXPECT_EQ(record->original_path, "C:\\Users\\Iris\\Downloads\\wurst-client.jar");
  }
}

TEST(RecycleIndex, TextOfThePath) {
  struct Case {
    const char* name;
    std::u16string path;
    std::string expected;
  };
  // The last case gives an explicit length of 17 (8 units, the NUL, 8 units) because a plain
  // literal would end the u16string at its NUL; the parser must then keep only the first path.
  const Case kCases[] = {
      {"Cyrillic", u"C:\\Users\\Илья\\чит.jar", "C:\\Users\\Илья\\чит.jar"},
      {"surrogate pair", u"C:\\x\\\xD83D\xDE00.jar", "C:\\x\\\xF0\x9F\x98\x80.jar"},
      {"unpaired surrogate", u"C:\\x\\\xD83D.jar", "C:\\x\\\xEF\xBF\xBD.jar"},
      {"ends at the first NUL", std::u16string(u"C:\\a.jar\0C:\\b.jar", 17), "C:\\a.jar"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case goes through both layouts, so both must decode text the same way.
    for (const std::string& bytes : {recycle_index_v1(c.path, 1, 1), recycle_index_v2(c.path, 1, 1)}) {
      const auto record = parse_recycle_index(bytes);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->original_path, c.expected);
    }
  }
}

TEST(RecycleIndex, BytesThatAreNoIndexFile) {
  const std::string v2 = recycle_index_v2(u"C:\\a\\b.jar", 10, kDeleted);
  std::string length_zero = v2;
  // Offset 24 is where version 2 keeps its four-byte path length, just past the 24-byte header
  // that the "header cut short" case tests.
  length_zero.replace(24, 4, std::string(4, '\0'));
  std::string length_huge = v2;
  length_huge.replace(24, 4, "\xFF\xFF\xFF\xFF");
  std::string length_beyond = v2;
  length_beyond[24] = 12;  // 11 characters and the NUL are there; 12 are not
  std::string version_3 = v2;
  version_3[0] = 3;
  // Byte 7 is the high byte of the eight-byte version, so the whole field must be compared and not
  // only its low byte.
  std::string version_high = v2;
  version_high[7] = 1;  // version 2 + 2^56
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"header cut short", v2.substr(0, 23)},
      {"version 2 without its length", v2.substr(0, 26)},
      {"version 2 path cut short", v2.substr(0, v2.size() - 4)},
      {"length zero", length_zero},
      {"length above the longest path", length_huge},
      {"length beyond the bytes", length_beyond},
      {"version 3", version_3},
      {"version with high bytes", version_high},
      {"version 1 empty path", recycle_index_v1(u"", 1, 1)},
      {"version 1 without a path field", recycle_index_v1(u"C:\\a.jar", 1, 1).substr(0, 25)},
      {"odd bytes", std::string(544, '\x5A')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_recycle_index(c.bytes));
  }
}

// Worked number: 24 + 11 bytes leave 11 bytes of the field, which is five whole UTF-16 units
// "C:\ab" and half of the next unit; that half is dropped.
TEST(RecycleIndex, Version1CutShortKeepsWhatItHas) {
  // The fixed field, cut in the middle of the sixth character (an odd byte
  // count): the whole characters before it.
  const auto record = parse_recycle_index(recycle_index_v1(u"C:\\abc.jar", 1, 1).substr(0, 24 + 11));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->original_path, "C:\\ab");
  // A version-2 length exactly as long as the bytes there are.
  const std::string v2 = recycle_index_v2(u"C:\\abc.jar", 1, 1);
  // Version 2 is not lenient like this: its declared length must fit, and a file one byte short is
  // rejected.
  EXPECT_TRUE(parse_recycle_index(v2));
  EXPECT_FALSE(parse_recycle_index(v2.substr(0, v2.size() - 1)));
}

TEST(RecycleIndex, IndexFileNames) {
  struct Case {
    const char* name;
    bool index;
  };
  const Case kCases[] = {
      {"$IA1B2C3.jar", true}, {"$iA1B2C3", true},   {"$RA1B2C3.jar", false},
      {"$I", false},          {"I$A1B2C3", false},  {"desktop.ini", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_recycle_index_name(c.name), c.index);
  }
}

}  // namespace
}  // namespace kestrel
