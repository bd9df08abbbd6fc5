// The scan report file format.
#include "app/report.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

// With no count (nullopt), the files_checked line is left out entirely, while an empty results
// array keeps its brackets.
TEST(ScanReport, EmptyListIsHeaderAndFooter) {
  EXPECT_EQ(format_scan_report({}, 0), "{\n  \"files_checked\": 0,\n  \"results\": [\n  ]\n}\n");
  EXPECT_EQ(format_scan_report({}, std::nullopt), "{\n  \"results\": [\n  ]\n}\n");
}

// Backslashes, quotes, newlines and form feeds are JSON-escaped, and entries are comma-separated
// with no trailing comma. A negative count is printed as given. The last field of a hit never
// appears in the output, and an out-of-range level is written as "high".
TEST(ScanReport, FindingsAreEscapedAndSeparated) {
  std::vector<ScanHit> hits(2);
  hits[0] = {"Wurst Client", ThreatLevel::critical, "C:\\mods\\w.jar", "Имя файла",
             "say \"hi\"\nnext\fform", 5};
  hits[1] = {"X", static_cast<ThreatLevel>(7), "p", "m", "d", std::nullopt};
  EXPECT_EQ(format_scan_report(hits, -3),
            "{\n  \"files_checked\": -3,\n  \"results\": [\n"
            "    {\"threat_name\":\"Wurst Client\",\"level\":\"critical\",\"path\":\"C:\\\\mods\\\\w.jar\","
            "\"match_type\":\"Имя файла\",\"description\":\"say \\\"hi\\\"\\nnext\\fform\"},\n"
            "    {\"threat_name\":\"X\",\"level\":\"high\",\"path\":\"p\",\"match_type\":\"m\",\"description\":\"d\"}\n"
            "  ]\n}\n");
}

TEST(ScanReport, LevelWords) {
  struct Case {
    int level;
    const char* word;
  };
  // Levels 0 to 3 map in order, and any other value falls back to "high".
  const Case kCases[] = {{0, "critical"}, {1, "high"}, {2, "medium"}, {3, "low"}, {4, "high"}, {-1, "high"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_STREQ(level_text(static_cast<ThreatLevel>(c.level)), c.word);
  }
}

// The written file matches format_scan_report byte for byte. A missing parent directory makes the
// write fail without creating that directory.
TEST(ScanReport, WritesFileAndRefusesUnopenablePath) {
  test::TempDir dir;
  std::vector<ScanHit> hits(1);
  hits[0] = {"n", ThreatLevel::low, "p", "m", "d", std::nullopt};
  ASSERT_TRUE(write_scan_report(dir / "r.json", hits, 1));
  EXPECT_EQ(test::read_file(dir / "r.json"), format_scan_report(hits, 1));
  EXPECT_FALSE(write_scan_report(dir / "missing" / "r.json", hits, 1));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace kestrel
