// The archive reader against the JVM itself. Every crafted archive is
// listed by java.util.zip.ZipFile (ZipList.java, compiled here with javac)
// and by the reader: every archive the JVM opens must be opened and listed
// the same, entry for entry and in order, and every entry must read the
// same bytes, or be unreadable to both. What the JVM refuses the reader may
// refuse or open.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "analyze/zip_reader.h"
#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/zip_cases.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

struct JvmEntry {
  std::string name_hex;
  bool readable = false;
  std::size_t bytes = 0;
  std::string crc_hex;
};

struct JvmListing {
  bool opened = false;
  std::string reason;
  std::vector<JvmEntry> entries;
};

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out.empty() ? "-" : out;
}

std::string crc_hex(std::string_view bytes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx",
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return buf;
}

// Runs ZipList over every archive in one JVM.
std::map<std::string, JvmListing> list_with_jvm(const std::vector<test::CraftedZip>& archives,
                                                const fs::path& dir) {
  const fs::path classes = dir / "classes";
  fs::create_directories(classes);
  const auto compiled = e2e::run_process(
      {"javac", "-d", classes.string(), std::string(KESTREL_ORACLE_DIR) + "/ZipList.java"});
  if (compiled.exit_code != 0) throw std::runtime_error("javac failed: " + compiled.err);

  std::vector<std::string> argv = {"java", "-cp", classes.string(), "ZipList"};
  for (const auto& a : archives) {
    test::write_file(dir / a.name, a.bytes);
    argv.push_back((dir / a.name).string());
    argv.push_back(std::to_string(a.read_limit));
  }
  const auto listed = e2e::run_process(argv);
  if (listed.exit_code != 0) throw std::runtime_error("java failed: " + listed.err);

  std::map<std::string, JvmListing> out;
  std::istringstream lines(listed.out);
  std::string line;
  JvmListing* current = nullptr;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "ARCHIVE") {
      std::string name;
      words >> name;
      current = &out[name];
    } else if (current == nullptr) {
      continue;
    } else if (word == "ENTRY") {
      JvmEntry e;
      std::string what;
      words >> e.name_hex >> what;
      if (what == "DATA") {
        e.readable = true;
        words >> e.bytes >> e.crc_hex;
      }
      current->entries.push_back(e);
    } else if (word == "OPENED") {
      current->opened = true;
    } else if (word == "REFUSED") {
      current->reason = line.substr(8);
      current->entries.clear();
    }
  }
  return out;
}

// Archives the JVM is known to run although a strict ZIP library refuses
// them (or that a scanner might refuse): if the JVM stopped opening one, its
// comparison below would prove nothing.
const std::set<std::string> kJvmRuns = {
    "stub_prepended.jar", "count_too_low.jar", "trailing_100.jar", "bad_crc.jar",      "duplicate_names.jar",
    "zip64.jar",          "overlap_bomb.jar",  "entries_25001.jar", "odd_names.jar",   "fake_end_in_trailer.jar",
};

TEST(JvmOracle, ArchivesTheJvmOpensAreListedAndReadTheSame) {
  const std::vector<test::CraftedZip> archives = test::crafted_archives();
  test::TempDir dir("kestrel-oracle");
  const auto jvm = list_with_jvm(archives, dir.path());

  std::printf("%-26s %-10s %-10s %s\n", "archive", "JVM", "reader", "entries (JVM / reader)");
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    ASSERT_TRUE(jvm.count(a.name)) << "no JVM listing";
    const JvmListing& expected = jvm.at(a.name);
    auto archive = ZipArchive::open(a.bytes);
    std::printf("%-26s %-10s %-10s %zu / %zu  %s\n", a.name.c_str(), expected.opened ? "opens" : "refuses",
                archive ? "opens" : "refuses", expected.entries.size(), archive ? archive->size() : 0,
                expected.opened ? "" : expected.reason.c_str());
    if (kJvmRuns.count(a.name)) {
      EXPECT_TRUE(expected.opened) << expected.reason;
    }
    if (!expected.opened) continue;

    ASSERT_TRUE(archive.has_value()) << "the JVM opens it";
    ASSERT_EQ(archive->size(), expected.entries.size());
    for (std::size_t i = 0; i < archive->size(); ++i) {
      SCOPED_TRACE(i);
      const JvmEntry& e = expected.entries[i];
      EXPECT_EQ(to_hex(archive->entry(i).name), e.name_hex);
      const auto contents = archive->read(i, a.read_limit);
      ASSERT_EQ(contents.has_value(), e.readable);
      if (!contents) continue;
      EXPECT_EQ(contents->size(), e.bytes);
      EXPECT_EQ(crc_hex(*contents), e.crc_hex);
    }
  }
}

}  // namespace
}  // namespace kestrel
