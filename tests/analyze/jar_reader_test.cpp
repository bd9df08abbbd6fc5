// The JAR reader: names that make a file a JAR or an archive, and the read
// of one JAR into its record with every limit, order and all-or-nothing
// rule, on archives written by the test.
#include "analyze/jar_reader.h"

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_cases.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using test::deflated;
using test::stored;
using test::ZipItem;

// Builds a fake class body: four fixed header bytes, then the marker, padded with 'x' up to size.
// A body already longer than size is left as is. With marker "#7#" and size 10, the result is 4 +
// 3 bytes plus three 'x'. Tests search the blob for these markers to tell which entries were read.
std::string class_of(const std::string& marker, std::size_t size = 200) {
  std::string out("\xCA\xFE\xBA\xBE", 4);
  out += marker;
  out.resize(std::max(size, out.size()), 'x');
  return out;
}

// Lets test strings written as UTF-8 bytes become filesystem paths, so the non-ASCII cases build
// real paths.
fs::path utf8_path(const std::string& text) { return platform::utf8_to_path(text); }

// Holds the outcome of one read: the value fill_jar_data_from_path returned and the record it
// filled. The record is kept even when ok is false, so failed reads can be checked field by field.
struct Read {
  bool ok = false;
  JarScanData data;
};

Read read_jar(const fs::path& path, bool fast = false) {
  Read r;
  r.ok = fill_jar_data_from_path(path, r.data, fast);
  return r;
}

// Each call writes the bytes as mod.jar in a fresh temporary directory, so reads never see a file
// left by an earlier case.
Read read_bytes(const std::string& bytes, bool fast = false) {
  test::TempDir dir;
  test::write_file(dir / "mod.jar", bytes);
  return read_jar(dir / "mod.jar", fast);
}

// Makes count stored entries named prefix + index + suffix. For three entries these are "n/0.txt"
// to "n/2.txt". Each holds class_of with marker "#i#", so a test can tell which indices reached
// the blob.
std::vector<ZipItem> numbered(std::size_t count, const std::string& prefix, const std::string& suffix,
                              std::size_t size = 10) {
  std::vector<ZipItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(stored(prefix + std::to_string(i) + suffix, class_of("#" + std::to_string(i) + "#", size)));
  }
  return items;
}

// Rebuilds the whole crafted list on each call and returns the bytes of the named archive. An
// unknown name throws, so a misspelt case fails instead of reading nothing.
std::string crafted(const std::string& name) {
  for (auto& a : test::crafted_archives()) {
    if (a.name == name) return a.bytes;
  }
  throw std::logic_error("no crafted archive " + name);
}

// Builds raw deflate data of count empty blocks and one closing block, five bytes each. For count
// 200000 that is 1000005 bytes of input which, as the hostile test says, reads nothing.
std::string empty_blocks(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string("\x00\x00\x00\xff\xff", 5);
  return out + std::string("\x01\x00\x00\xff\xff", 5);
}

TEST(JarNames, SuffixesDecideJarAndArchive) {
  struct Case {
    const char* path;
    bool jar;
    bool archive;
  };
  // Suffixes are matched without regard to case and only at the end of the last path component.
  // ".jar.bak" is neither kind, a readme under a folder named a.jar is neither, and a bare "jar"
  // with no dot is neither. The last case checks a backslash path with a non-ASCII folder.
  const Case kCases[] = {
      {"Cheat.JAR", true, false},
      {"x.litemod", true, false},
      {"y.FabricMod", true, false},
      {"z.rar", false, true},
      {"w.ZIP", false, true},
      {"v.jar.bak", false, false},
      {"mods/a.jar/readme", false, false},
      {"jar", false, false},
      {"C:\\Users\\p\\\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8\\x.Jar", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_jar_like(utf8_path(c.path)), c.jar);
    EXPECT_EQ(is_archive_like(utf8_path(c.path)), c.archive);
  }
}

TEST(JarReader, ReadsAnOrdinaryModIntoItsRecord) {
  test::TempDir dir;
  const fs::path file = dir / "Example-1.0.jar";
  // The sample has six items, one of them the directory "com/". The expected list shows names
  // lowercased and kept in archive order, with the directory included.
  const std::string bytes = test::build_zip(test::sample_jar_items());
  test::write_file(file, bytes);
  const Read r = read_jar(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.path, platform::path_to_utf8(file));
  EXPECT_EQ(r.data.file_name, "Example-1.0.jar");
  // size_kb rounds down, so an archive of 2047 bytes would report 1.
  EXPECT_EQ(r.data.size_kb, bytes.size() / 1024);
  EXPECT_EQ(r.data.entries,
            (std::vector<std::string>{"meta-inf/manifest.mf", "com/", "com/example/main.class",
                                      "com/example/util.class", "fabric.mod.json", "assets/example/readme.txt"}));
  // The manifest and the fabric.mod.json text come back lowercased, and json_text also ends with
  // an added newline.
  EXPECT_EQ(r.data.manifest, "manifest-version: 1.0\r\nmain-class: com.example.main\r\n\r\n");
  EXPECT_EQ(r.data.json_text, "{\"schemaversion\":1,\"id\":\"example\",\"version\":\"1.0\"}\n");
  // Every read entry's raw bytes, in archive order (the manifest counts: it ends in ".mf").
  std::string blob;
  for (const auto& item : test::sample_jar_items()) {
    if (item.name != "com/") blob += item.data;
  }
  EXPECT_EQ(r.data.blob, blob);
}

TEST(JarReader, EntryNamesAreNormalisedAndJudgedCaseInsensitively) {
  // Backslashes in names become slashes and names are lowercased. An entry's kind is judged from
  // the lowercased name, so ".CLASS", ".MF" and ".JSON" all count. Blob bytes keep their case,
  // while manifest and json_text are lowercased.
  const Read r = read_bytes(test::build_zip({
      deflated("Com\\Foo\\Bar.CLASS", class_of("BAR-CLASS")),
      stored("meta-inf/Manifest.MF", "Premain-Class: Net.Java.Agent\r\n"),
      stored("data/Config.JSON", "{\"Key\":\"Value\"}"),
      stored("data/notes.TXT", "Plain Notes"),
      stored("image.png", "PNG-BYTES"),
      stored("deep/fabric.mod.json.bak", "FABRIC-BAK"),
  }));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.entries[0], "com/foo/bar.class");
  EXPECT_EQ(r.data.manifest, "premain-class: net.java.agent\r\n");
  EXPECT_EQ(r.data.json_text, "{\"key\":\"value\"}\n");
  EXPECT_NE(r.data.blob.find("BAR-CLASS"), std::string::npos);   // read as a class
  EXPECT_NE(r.data.blob.find("Plain Notes"), std::string::npos);  // case kept in the blob
  EXPECT_NE(r.data.blob.find("FABRIC-BAK"), std::string::npos);   // name contains fabric.mod.json
  // The .png entry's bytes never reach the blob.
  EXPECT_EQ(r.data.blob.find("PNG-BYTES"), std::string::npos);
}

TEST(JarReader, EntryCountDecidesAllOrNothingAndHowManyAreVisited) {
  struct Case {
    std::size_t entries;
    bool fast;
    bool ok;
    std::size_t listed;
  };
  // 3000 entries succeed but only the first 2500 are listed, or 350 in fast mode. 25000 entries
  // still succeed, and one more fails with nothing listed. So the archive's total count decides
  // failure, not the number visited.
  const Case kCases[] = {
      {3000, false, true, 2500}, {3000, true, true, 350},  {2500, false, true, 2500},
      {25000, false, true, 2500}, {25001, false, false, 0}, {25001, true, false, 0},
  };
  // Archives are cached by entry count. The 3000- and 25001-entry archives are each used by two
  // cases but built only once.
  std::map<std::size_t, std::string> archives;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.entries << (c.fast ? " fast" : ""));
    auto& bytes = archives[c.entries];
    if (bytes.empty()) bytes = test::build_zip(numbered(c.entries, "n/", ".txt", 1));
    const Read r = read_bytes(bytes, c.fast);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.data.entries.size(), c.listed);
    if (!r.data.entries.empty()) {
      // The last listed name shows the listing is a prefix in archive order. With 2500 listed, the
      // last name is "n/2499.txt".
      EXPECT_EQ(r.data.entries.back(), "n/" + std::to_string(c.listed - 1) + ".txt");
    }
  }
  // A 22-byte archive end that holds no entries is a failure, not an empty success.
  const Read no_entries = read_bytes(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_FALSE(no_entries.ok);
}

TEST(JarReader, AtMostEightyClassesAreReadButLaterTextStillIs) {
  // c/C0 to c/C99 come first. Markers #0# to #79# reach the blob and #80# onward do not. All 102
  // names are still listed, and the JSON and text after the classes are still read, so the class
  // limit stops only class reads.
  std::vector<ZipItem> items = numbered(100, "c/C", ".class");
  items.push_back(stored("later.json", "{\"after\":true}"));
  items.push_back(stored("later.txt", "AFTER-TEXT"));
  const Read r = read_bytes(test::build_zip(items));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.entries.size(), 102u);
  EXPECT_NE(r.data.blob.find("#79#"), std::string::npos);
  EXPECT_EQ(r.data.blob.find("#80#"), std::string::npos);
  EXPECT_EQ(r.data.blob.find("#99#"), std::string::npos);
  EXPECT_NE(r.data.blob.find("AFTER-TEXT"), std::string::npos);
  EXPECT_EQ(r.data.json_text, "{\"after\":true}\n");
}

TEST(JarReader, EachEntryIsCutToItsTakeAndTheWalkStopsPastTwoMegabytes) {
  // A text of 50000 bytes contributes 40000, classes of 150000 bytes 120000
  // each; the 18th class takes the blob past 2 MiB, and nothing after it is
  // read or listed.
  std::vector<ZipItem> items = numbered(20, "big/C", ".class", 150000);
  // The text comes first, so its 40000-byte take is in the blob before any class. After 17 classes
  // the blob is 40000 + 2040000 = 2080000, which is under 2 MiB (2097152). The 18th class is
  // therefore read, bringing the blob to 2200000. That gives 19 names in all, the last being c17.
  items.insert(items.begin(), stored("first.txt", std::string(50000, 't')));
  const Read r = read_bytes(test::build_zip(items));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.blob.size(), 40000u + 18 * 120000u);
  ASSERT_EQ(r.data.entries.size(), 19u);
  EXPECT_EQ(r.data.entries.back(), "big/c17.class");
}

TEST(JarReader, FastModeListsNamesAndManifestOnly) {
  std::vector<ZipItem> items = test::sample_jar_items();
  // With 400 more classes, the archive has more entries than the 350 fast mode lists. Fast mode
  // still finds the manifest, which is listed first, but reads no blob and no JSON.
  const std::vector<ZipItem> more = numbered(400, "lib/L", ".class");
  items.insert(items.end(), more.begin(), more.end());
  const Read r = read_bytes(test::build_zip(items), true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.entries.size(), 350u);
  EXPECT_NE(r.data.manifest.find("main-class: com.example.main"), std::string::npos);
  EXPECT_TRUE(r.data.blob.empty());
  EXPECT_TRUE(r.data.json_text.empty());
}

TEST(JarReader, DuplicatedNamesAreListedAndReadTwice) {
  // Both copies of the duplicated class reach the blob, and text from two manifests appears
  // together in the record.
  const Read r = read_bytes(crafted("duplicate_names.jar"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::count(r.data.entries.begin(), r.data.entries.end(), "com/example/main.class"), 2);
  EXPECT_NE(r.data.blob.find("com/example/Main"), std::string::npos);
  EXPECT_NE(r.data.blob.find("com/example/Cheat"), std::string::npos);
  EXPECT_NE(r.data.manifest.find("main-class: com.example.main"), std::string::npos);
  EXPECT_NE(r.data.manifest.find("premain-class: com.example.agent"), std::string::npos);
}

TEST(JarReader, FileSizeLimitsAndFailures) {
  const std::string jar = test::build_zip(test::sample_jar_items());
  struct Case {
    const char* name;
    std::uint64_t size;  // 0: the bare archive
    bool fast;
    bool ok;
  };
  // kJarMaxBytes bounds full reads and kJarFastMaxBytes bounds fast reads. Each size is accepted
  // exactly at its limit and refused one byte over.
  const Case kCases[] = {
      {"48 MiB", kJarMaxBytes, false, true},
      {"48 MiB + 1", kJarMaxBytes + 1, false, false},
      {"24 MiB fast", kJarFastMaxBytes, true, true},
      {"24 MiB + 1 fast", kJarFastMaxBytes + 1, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A stub of zeros in front pads the archive to the size; the JVM and the
    // reader find it through its directory.
    const Read r = read_bytes(std::string(c.size - jar.size(), '\0') + jar, c.fast);
    EXPECT_EQ(r.ok, c.ok);
    // size_kb is filled even when the size check fails, and in that case entries stays empty.
    EXPECT_EQ(r.data.size_kb, c.size / 1024);
    EXPECT_EQ(r.data.entries.size(), c.ok ? 6u : 0u);
  }

  test::TempDir dir;
  test::write_file(dir / "empty.jar", "");
  // An empty file fails but still reports its name and a size of zero.
  const Read empty = read_jar(dir / "empty.jar");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.data.file_name, "empty.jar");
  EXPECT_EQ(empty.data.size_kb, 0u);
  EXPECT_TRUE(empty.data.entries.empty());

  const Read missing = read_jar(dir / "missing.jar");
  EXPECT_FALSE(missing.ok);
  // A file that cannot be opened reports size_kb as 0xFFFFFFFF, unlike the 0 of an empty file.
  EXPECT_EQ(missing.data.size_kb, 0xFFFFFFFFu);

  // 5000 bytes with no archive structure fail.
  EXPECT_FALSE(read_bytes(std::string(5000, 'g')).ok);
}

TEST(JarReader, ARecordFromAnEarlierReadIsReplaced) {
  JarScanData data;
  data.entries = {"stale"};
  data.blob = "stale";
  data.manifest = "stale";
  data.json_text = "stale";
  test::TempDir dir;
  test::write_file(dir / "a.jar", "not an archive");
  EXPECT_FALSE(fill_jar_data_from_path(dir / "a.jar", data, false));
  // A failed read clears every list and text field, so a reused record keeps nothing from its
  // earlier read.
  EXPECT_TRUE(data.entries.empty() && data.blob.empty() && data.manifest.empty() && data.json_text.empty());
}

TEST(JarReader, HostileArchivesStayWithinTheLimits) {
  // Thousands of directory entries on one block: classes, manifests and
  // JSON files on a block that inflates to 16 MiB each, and text files on a
  // block of empty deflate blocks that costs 1 MB of input to read nothing.
  // Each must finish quickly with its record within the limits.
  const std::string zeros = test::deflate_raw(std::string(16 << 20, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t manifest;
  };
  // Only the manifests case expects any manifest text. It is capped at exactly kJarManifestMax,
  // however large the shared block inflates. The other cases leave the manifest empty.
  const Case kCases[] = {
      {"classes", test::overlap_bomb(20000, "b/", ".class", 16 << 20), 0},
      {"manifests", test::overlap_bomb_over(std::vector<std::string>(20000, "META-INF/MANIFEST.MF"), zeros, 16 << 20),
       kJarManifestMax},
      {"json", test::overlap_bomb(20000, "j/", ".json", 16 << 20), 0},
      {"empty blocks", test::overlap_bomb_over(std::vector<std::string>(2500, "t.txt"), empty_blocks(200000), 0), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Read r = read_bytes(c.bytes);
    EXPECT_TRUE(r.ok);
    // Once the blob passes kJarBlobStop the walk stops, so the listing length is not checked.
    // Otherwise the listing must reach the 2500-entry visit limit.
    EXPECT_EQ(r.data.entries.size(), r.data.blob.size() > kJarBlobStop ? r.data.entries.size() : 2500u);
    // The stop is checked after an entry is added, so the blob can exceed kJarBlobStop by at most
    // one class take.
    EXPECT_LE(r.data.blob.size(), kJarBlobStop + kJarClassTake);
    EXPECT_EQ(r.data.manifest.size(), c.manifest);
    // JSON text is bounded like the blob, plus one non-class take and 100 bytes of slack.
    EXPECT_LE(r.data.json_text.size(), kJarBlobStop + kJarOtherTake + 100);
  }
}

TEST(JarReader, PathsWithAnyCharacters) {
  test::TempDir dir;
  // The folder name is non-ASCII, and the file name has non-ASCII letters, a space and brackets.
  // file_name comes back as the same UTF-8 bytes.
  const fs::path folder = dir.path() / utf8_path("\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8");
  const fs::path file = folder / utf8_path("\xD0\xA7\xD0\xB8\xD1\x82 [v2].jar");
  test::write_file(file, test::build_zip(test::sample_jar_items()));
  const Read r = read_jar(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data.file_name, "\xD0\xA7\xD0\xB8\xD1\x82 [v2].jar");
  EXPECT_EQ(r.data.entries.size(), 6u);
}

// The reader takes no lock: workers of the file walk parse their archives at
// the same time. Each must get exactly what a lone reader gets (and, in the
// ThreadSanitizer build, without a race).
TEST(JarReaderConcurrency, ParallelReadsMatchSerialReads) {
  test::TempDir dir;
  std::vector<fs::path> files;
  for (const auto& a : test::crafted_archives()) {
    files.push_back(dir / a.name);
    test::write_file(files.back(), a.bytes);
  }
  std::vector<Read> serial;
  for (const auto& f : files) serial.push_back(read_jar(f));

  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread starts at a different offset, (i + 7t) % n, so threads tend to read different
    // archives at the same time. Each thread counts mismatches only in its own slot, so the
    // counters need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t) * 7) % files.size();
          const Read r = read_jar(files[k]);
          const JarScanData& want = serial[k].data;
          if (r.ok != serial[k].ok || r.data.entries != want.entries || r.data.blob != want.blob ||
              r.data.manifest != want.manifest || r.data.json_text != want.json_text) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace kestrel
