// Folder walks and file tails against trees the test writes.
#include "platform/folders.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

// root/a.txt, root/d1/b.bin, root/d1/d2/c.txt, root/d1/d2/d3/e.txt
class FolderWalk : public ::testing::Test {
 protected:
  // One file sits at each depth 0 to 3 (5, 3, 0 and 1 bytes), and d1, d2 and d3 add one folder per
  // level.
  void SetUp() override {
    test::write_file(dir_ / "a.txt", "12345");
    test::write_file(dir_ / "d1" / "b.bin", "123");
    test::write_file(dir_ / "d1" / "d2" / "c.txt", "");
    test::write_file(dir_ / "d1" / "d2" / "d3" / "e.txt", "x");
  }
  // relative path (with "/") -> depth, in visiting order
  std::vector<std::pair<std::string, int>> walk(int enter_below, WalkEnd expected_end = WalkEnd::finished) {
    // Relative paths have "\\" turned into "/" so the expectations hold on every platform. Each
    // entry's name is checked against its path's filename, and returning true keeps the walk
    // going.
    std::vector<std::pair<std::string, int>> seen;
    const WalkEnd end = walk_folder(dir_.path(), enter_below, [&](const FolderEntry& e) {
      std::string rel = path_to_utf8(e.path.lexically_relative(dir_.path()));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      EXPECT_EQ(e.name, path_to_utf8(e.path.filename()));
      seen.emplace_back(rel, e.depth);
      return true;
    });
    EXPECT_EQ(end, expected_end);
    return seen;
  }
  // Built anew for each test, so every test starts from the same fresh tree.
  test::TempDir dir_{"kestrel-walk"};
};

// With enter_below n, entries down to depth n are reported, and folders at depth n are listed but
// not entered. With 1, for example, d1/d2 appears at depth 1 but c.txt does not.
TEST_F(FolderWalk, DepthLimits) {
  struct Case {
    int enter_below;
    std::vector<std::pair<std::string, int>> expected;  // sorted
  };
  const Case kCases[] = {
      {0, {{"a.txt", 0}, {"d1", 0}}},
      {1, {{"a.txt", 0}, {"d1", 0}, {"d1/b.bin", 1}, {"d1/d2", 1}}},
      {2, {{"a.txt", 0}, {"d1", 0}, {"d1/b.bin", 1}, {"d1/d2", 1}, {"d1/d2/c.txt", 2}, {"d1/d2/d3", 2}}},
      {kEnterAllDepths,
       {{"a.txt", 0}, {"d1", 0}, {"d1/b.bin", 1}, {"d1/d2", 1}, {"d1/d2/c.txt", 2}, {"d1/d2/d3", 2},
        {"d1/d2/d3/e.txt", 3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.enter_below);
    auto seen = walk(c.enter_below);
    // Sibling order is not fixed, so results are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(FolderWalk, FoldersBeforeTheirEntriesAndKinds) {
  std::map<std::string, std::size_t> order;
  std::map<std::string, FolderEntry> entries;
  walk_folder(dir_.path(), kEnterAllDepths, [&](const FolderEntry& e) {
    // Since C++17 the right side of the assignment is evaluated first, so the size is read before
    // the name is inserted and indexes run 0 to 6. Names in this tree are unique, so keying by
    // name loses nothing.
    order[e.name] = order.size();
    entries[e.name] = e;
    return true;
  });
  ASSERT_EQ(order.size(), 7u);
  EXPECT_LT(order["d1"], order["b.bin"]);
  EXPECT_LT(order["d2"], order["c.txt"]);
  EXPECT_LT(order["d3"], order["e.txt"]);
  EXPECT_EQ(entries["d1"].type, EntryType::directory);
  // Folders carry no size. Files carry their byte count, so the empty c.txt has 0, which differs
  // from having no size.
  EXPECT_FALSE(entries["d1"].size.has_value());
  EXPECT_EQ(entries["a.txt"].type, EntryType::regular);
  EXPECT_EQ(entries["a.txt"].size, 5u);
  EXPECT_EQ(entries["c.txt"].size, 0u);
}

TEST_F(FolderWalk, StopMissingAndEmpty) {
  int visits = 0;
  // visits goes 1, 2, 3, and the callback returns false on the third. The walk reports stopped
  // with no fourth visit.
  EXPECT_EQ(walk_folder(dir_.path(), kEnterAllDepths, [&](const FolderEntry&) { return ++visits < 3; }),
            WalkEnd::stopped);
  EXPECT_EQ(visits, 3);
  // A missing root gives missing, even when several levels are absent. A root that is a regular
  // file gives failed, and an empty folder finishes without visits.
  EXPECT_EQ(walk_folder(dir_ / "missing", 0, [](const FolderEntry&) { return true; }), WalkEnd::missing);
  EXPECT_EQ(walk_folder(dir_ / "missing" / "deeper", 0, [](const FolderEntry&) { return true; }),
            WalkEnd::missing);
  EXPECT_EQ(walk_folder(dir_ / "a.txt", 0, [](const FolderEntry&) { return true; }), WalkEnd::failed);
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(walk_folder(dir_ / "empty", 0, [](const FolderEntry&) { return true; }), WalkEnd::finished);
}

TEST_F(FolderWalk, NamesOutsideAscii) {
  // Cyrillic names must round-trip. e.name comes back as UTF-8, and e.path equals the joined path.
  const fs::path folder = dir_ / utf8_to_path("Папка");
  test::write_file(folder / utf8_to_path("чит.jar"), "abc");
  std::vector<std::string> names;
  walk_folder(folder, 0, [&](const FolderEntry& e) {
    names.push_back(e.name);
    EXPECT_EQ(e.path, folder / utf8_to_path("чит.jar"));
    return true;
  });
  EXPECT_EQ(names, std::vector<std::string>{"чит.jar"});
  EXPECT_TRUE(path_exists(folder / utf8_to_path("чит.jar")));
  EXPECT_TRUE(path_exists(folder));
  EXPECT_FALSE(path_exists(folder / "none"));
}

TEST(FileTail, LastBytesOnly) {
  test::TempDir dir("kestrel-tail");
  std::string content;
  // Bytes cycle through 0 to 250, so a tail taken from a wrong offset, unless off by a multiple of
  // 251, differs from the expected bytes.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>(i % 251);
  test::write_file(dir / "f.bin", content);
  struct Case {
    std::size_t max;
    std::string expected;
  };
  // A max below the size gives the last max bytes: 10 gives bytes 990 to 999. A max at or above
  // the size gives the whole file, and 0 gives "".
  const Case kCases[] = {{10, content.substr(990)}, {999, content.substr(1)}, {1000, content}, {5000, content},
                         {0, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(read_file_tail(dir / "f.bin", c.max), c.expected);
  }
  test::write_file(dir / "empty", "");
  EXPECT_EQ(read_file_tail(dir / "empty", 10), std::string());
  // A missing file gives nullopt, while an empty file gives an empty string.
  EXPECT_EQ(read_file_tail(dir / "missing", 10), std::nullopt);
}

}  // namespace
}  // namespace kestrel::platform
