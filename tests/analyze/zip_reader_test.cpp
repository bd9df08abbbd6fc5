// The ZIP reader on the crafted archives: which ones it opens, what it
// lists, what it reads, and the bounds that keep hostile archives cheap.
// (tests/oracle compares the same archives with the JVM itself.)
#include "analyze/zip_reader.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/zip_builder.h"
#include "support/zip_cases.h"

namespace kestrel {
namespace {

// Builds the crafted archives once, on the first call, keyed by name. The function-local static is
// initialised only once even when several threads call at the same time. The map is never freed,
// so it stays valid for every test.
const std::map<std::string, test::CraftedZip>& crafted() {
  static const auto* all = [] {
    auto* m = new std::map<std::string, test::CraftedZip>;
    for (auto& a : test::crafted_archives()) m->emplace(a.name, std::move(a));
    return m;
  }();
  return *all;
}

// at throws for an unknown name, so a misspelt case fails instead of opening nothing.
std::optional<ZipArchive> open_crafted(const std::string& name) { return ZipArchive::open(crafted().at(name).bytes); }

TEST(ZipReader, OpensWhatTheJvmRunsAndListsEveryHeader) {
  struct Case {
    const char* archive;
    bool opens;
    std::size_t entries;
  };
  // opens says whether open returns an archive, and entries is how many directory headers it
  // lists, duplicates included. Trailing data of 65000 bytes still opens, but 71680 does not. The
  // 25001-entry archive opens here even though the JAR reader refuses it.
  const Case kCases[] = {
      {"plain.jar", true, 6},
      {"stub_prepended.jar", true, 6},
      {"count_too_low.jar", true, 6},
      {"count_too_high.jar", true, 6},
      {"trailing_100.jar", true, 6},
      {"trailing_65000.jar", true, 6},
      {"trailing_71680.jar", false, 0},  // beyond where the JVM looks for the end record
      {"stub_and_trailing.jar", true, 6},
      {"fake_end_in_trailer.jar", true, 6},
      {"comment_65535.jar", true, 6},
      {"comment_overlong.jar", false, 0},
      {"bad_crc.jar", true, 6},
      {"duplicate_names.jar", true, 8},
      {"zip64.jar", true, 6},
      {"zip64_stub.jar", false, 0},
      {"overlap_bomb.jar", true, 3000},
      {"truncated.jar", false, 0},
      {"truncated_end.jar", false, 0},
      {"garbage.jar", false, 0},
      {"empty.jar", false, 0},
      {"end_only.jar", true, 0},
      {"entries_25001.jar", true, 25001},
      {"odd_names.jar", true, 13},
      {"concatenated.jar", true, 1},
      {"directory_slack.jar", false, 0},
      // The JVM refuses these whole; the reader lists them and skips the odd entry.
      {"encrypted.jar", true, 6},
      {"unknown_method.jar", true, 6},
      {"non_utf8_name.jar", true, 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.archive);
    const auto archive = open_crafted(c.archive);
    // ASSERT returns from the test on the first wrong open, so later cases are not checked after a
    // failure.
    ASSERT_EQ(archive.has_value(), c.opens);
    if (archive) {
      EXPECT_EQ(archive->size(), c.entries);
    }
  }
}

TEST(ZipReader, ReadsEveryEntryWhereverTheArchiveSits) {
  const auto items = test::sample_jar_items();
  // Each of these archives yields the sample items in order. Names are exactly as stored, with
  // case unchanged, unlike the JAR record. Contents come back whole under a 1 MiB cap.
  for (const char* name : {"plain.jar", "stub_prepended.jar", "stub_and_trailing.jar", "count_too_low.jar",
                           "trailing_100.jar", "zip64.jar", "comment_65535.jar", "bad_crc.jar", "local_extra.jar"}) {
    SCOPED_TRACE(name);
    auto archive = open_crafted(name);
    ASSERT_TRUE(archive.has_value());
    ASSERT_EQ(archive->size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].name);
      EXPECT_EQ(archive->entry(i).name, items[i].name);
      EXPECT_EQ(archive->read(i, 1 << 20), items[i].data);
    }
  }
}

TEST(ZipReader, BothCopiesOfADuplicatedNameAreRead) {
  auto archive = open_crafted("duplicate_names.jar");
  ASSERT_TRUE(archive.has_value());
  // Entries 2 and 6 share a name but hold different bytes. read goes by index, so neither copy
  // hides the other. Entry 7 holds a second manifest.
  EXPECT_EQ(archive->entry(2).name, "com/example/Main.class");
  EXPECT_EQ(archive->entry(6).name, "com/example/Main.class");
  const auto first = archive->read(2, 1 << 20);
  const auto second = archive->read(6, 1 << 20);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->find("com/example/Main"), std::string::npos);
  EXPECT_NE(second->find("com/example/Cheat"), std::string::npos);
  EXPECT_NE(archive->read(7, 1 << 20)->find("Premain-Class"), std::string::npos);
}

TEST(ZipReader, EntriesThatCannotBeReadAreStillListed) {
  struct Case {
    const char* archive;
    std::size_t entry;
    const char* name;
  };
  // For each case, read gives no value for the listed entry, while entry still reports its
  // directory name. Entry 0 of the same archive reads as usual.
  const Case kCases[] = {
      {"encrypted.jar", 2, "com/example/Main.class"},
      {"unknown_method.jar", 2, "com/example/Main.class"},
      {"deflate_corrupt.jar", 2, "com/example/Main.class"},
      {"deflate_no_data.jar", 5, "assets/example/readme.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.archive);
    auto archive = open_crafted(c.archive);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->entry(c.entry).name, c.name);
    EXPECT_FALSE(archive->read(c.entry, 1 << 20).has_value());
    // The others read as usual.
    EXPECT_EQ(archive->read(0, 1 << 20), test::sample_jar_items()[0].data);
  }
  // A stream cut short: the zero byte offered at its end happens to decode
  // as the end of its last block, so, as in the JVM, the entry reads short.
  auto cut = open_crafted("deflate_cut.jar");
  ASSERT_TRUE(cut.has_value());
  const auto prefix = cut->read(2, 1 << 20);
  ASSERT_TRUE(prefix.has_value());
  EXPECT_LT(prefix->size(), test::sample_jar_items()[2].data.size());
  EXPECT_EQ(*prefix, test::sample_jar_items()[2].data.substr(0, prefix->size()));

  auto bad_name = open_crafted("non_utf8_name.jar");
  ASSERT_TRUE(bad_name.has_value());
  // Name bytes that are not UTF-8 are kept unchanged, and the entry can still be read.
  EXPECT_EQ(bad_name->entry(6).name, "bad\xFF\xFEname.class");
  EXPECT_TRUE(bad_name->read(6, 1 << 20).has_value());
}

TEST(ZipReader, ReadsStopAtTheCap) {
  const auto items = test::sample_jar_items();
  auto archive = open_crafted("plain.jar");
  ASSERT_TRUE(archive.has_value());
  struct Case {
    std::size_t entry;
    std::size_t cap;
  };
  // read returns the first cap bytes. A cap of 0 gives an empty string rather than no value. Entry
  // 1 is the directory "com/", so it reads as an empty string.
  const Case kCases[] = {{2, 0}, {2, 1}, {2, 10}, {2, 1000}, {3, 0}, {3, 7}, {1, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.entry << " " << c.cap);
    EXPECT_EQ(archive->read(c.entry, c.cap), items[c.entry].data.substr(0, c.cap));
  }
}

TEST(ZipReader, StoredDataCutByTheEndOfTheFileReadsShort) {
  const auto& bytes = crafted().at("stored_overlong.jar").bytes;
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive.has_value());
  // With a 2 MiB cap, the stored entry returns more than the item holds: its own bytes, then
  // everything up to the file's last byte.
  const auto contents = archive->read(3, 2 << 20);
  ASSERT_TRUE(contents.has_value());
  const std::string data = test::sample_jar_items()[3].data;
  ASSERT_GT(contents->size(), data.size());
  EXPECT_EQ(contents->substr(0, data.size()), data);
  EXPECT_EQ(bytes.substr(bytes.size() - 10), contents->substr(contents->size() - 10));  // up to the file's end
}

TEST(ZipReader, OverlappingEntriesSpendOnlyTheReadBudget) {
  // 2500 entries on one block of 200000 empty stored blocks: every read
  // would walk 1 MB of input to produce nothing.
  std::string empty_blocks;
  for (int i = 0; i < 200000; ++i) empty_blocks += std::string("\x00\x00\x00\xff\xff", 5);
  empty_blocks += std::string("\x01\x00\x00\xff\xff", 5);
  // All 2500 entries point at the same 1000005 bytes, which are 200001 blocks of five bytes.
  const std::string bomb = test::overlap_bomb_over(std::vector<std::string>(2500, "x.txt"), empty_blocks, 0);
  auto archive = ZipArchive::open(bomb);
  ASSERT_TRUE(archive.has_value());
  ASSERT_EQ(archive->size(), 2500u);
  const std::uint64_t budget = archive->read_budget_left();
  // The budget is fixed at open: twice the archive size plus 1 MiB.
  EXPECT_EQ(budget, 2 * bomb.size() + (1u << 20));
  std::size_t read = 0;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    // Each read costs the 1000005 bytes it must walk. Reads succeed while the budget can pay for a
    // whole one. The budget ends at exactly zero, so a failing read spends the remainder and every
    // later read fails.
    if (archive->read(i, 40000)) ++read;
  }
  EXPECT_EQ(archive->read_budget_left(), 0u);
  EXPECT_EQ(read, budget / empty_blocks.size());  // whole reads the budget paid for; none after

  // An honest archive never comes near it.
  auto plain = open_crafted("plain.jar");
  ASSERT_TRUE(plain.has_value());
  for (std::size_t i = 0; i < plain->size(); ++i) ASSERT_TRUE(plain->read(i, 1 << 20).has_value());
  // Reading every entry of plain.jar still leaves more budget than the whole file's size.
  EXPECT_GT(plain->read_budget_left(), crafted().at("plain.jar").bytes.size());
}

TEST(ZipReader, EntryFieldsComeFromTheDirectoryWithZip64Values) {
  auto archive = open_crafted("zip64.jar");
  ASSERT_TRUE(archive.has_value());
  const auto items = test::sample_jar_items();
  // Entry 3 is stored (method 0), so its size and compressed size both equal the data length,
  // taken from the ZIP64 directory values.
  const ZipEntry e = archive->entry(3);
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.size, items[3].data.size());
  EXPECT_EQ(e.compressed_size, items[3].data.size());
  EXPECT_TRUE(e.readable());
  const ZipEntry encrypted = open_crafted("encrypted.jar")->entry(2);
  EXPECT_TRUE(encrypted.encrypted());
  EXPECT_FALSE(encrypted.readable());
}

// Archive objects over one shared buffer, each on its own thread.
TEST(ZipReaderConcurrency, ArchivesOverOneBufferReadInParallel) {
  // expected comes from one archive, with "-" standing for a failed read so failures compare too.
  // Four threads then each open their own archive over the same bytes, fifty times, and compare
  // every entry.
  const std::string& bytes = crafted().at("duplicate_names.jar").bytes;
  std::vector<std::string> expected;
  {
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.has_value());
    for (std::size_t i = 0; i < archive->size(); ++i) expected.push_back(archive->read(i, 1 << 20).value_or("-"));
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto archive = ZipArchive::open(bytes);
        if (!archive) {
          ++mismatches[t];
          continue;
        }
        for (std::size_t i = 0; i < archive->size(); ++i) {
          if (archive->read(i, 1 << 20).value_or("-") != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kestrel
