// Judging names found in traces: which part of the text is judged, and the
// two kinds of findings it gives.
#include "traces/trace_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "detect/file_name_hits.h"

namespace kestrel {
namespace {

TEST(TraceNames, FinalNameAndExtension) {
  struct Case {
    const char* text;
    const char* name;
    const char* extension;
  };
  const Case kCases[] = {
      {"C:\\Users\\x/Downloads\\sub/wurst.jar", "wurst.jar", ".jar"},
      {"C:/a\\b/c\\Loader.BAT", "Loader.BAT", ".BAT"},
      {"wurst.jar", "wurst.jar", ".jar"},
      {"C:\\Users\\x\\", "", ""},
      {"C:\\Windows\\Prefetch\\.pf", ".pf", ""},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
      {"noext", "noext", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(final_component(c.text), c.name);
    EXPECT_EQ(trace_extension(final_component(c.text)), c.extension);
  }
}

TEST(TraceNames, SignatureAndRuleFindings) {
  const std::string path = "\\Device\\HarddiskVolume3\\Users\\x\\Downloads/WurstClient.jar";
  std::vector<ScanHit> hits;
  append_filename_hits(path, "Корзина", hits);
  ASSERT_EQ(hits.size(), 2u);
  // The catalogue's finding keeps the catalogue's kind of evidence ...
  EXPECT_EQ(hits[0].threat_name, "Wurst Client");
  EXPECT_EQ(hits[0].match_type, "Имя файла");
  EXPECT_EQ(hits[0].path, path);
  EXPECT_EQ(hits[0].description, "Чит-клиент Wurst — WurstClient.jar");
  // ... the rule's finding carries the caller's label.
  EXPECT_EQ(hits[1].threat_name, "Wurst Client");
  EXPECT_EQ(hits[1].level, ThreatLevel::critical);
  EXPECT_EQ(hits[1].path, path);
  EXPECT_EQ(hits[1].match_type, "Корзина");
  EXPECT_EQ(hits[1].description, "Wurst — WurstClient.jar");
  EXPECT_FALSE(hits[1].ban_days.has_value());
}

TEST(TraceNames, RulesFireOnceEachAndOnlyOnTheFinalName) {
  struct Case {
    const char* text;
    std::vector<std::string> rules;  // threat names of the label's findings, in rule order
  };
  const Case kCases[] = {
      // Two patterns of one rule: one finding.
      {"C:\\x\\impactclient-impact.jar", {"Impact Client"}},
      // Two rules in one name: one each, in table order.
      {"C:\\x\\simpleunlocker_shellbag_analyzer.exe", {"Shellbag Cleaner", "SimpleUnlocker"}},
      // A folder name is not judged.
      {"C:\\nursultan\\readme.txt", {}},
      {"C:\\nursultan\\", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<ScanHit> hits;
    append_filename_hits(c.text, "Recent Files", hits);
    std::vector<std::string> rules;
    for (const ScanHit& h : hits) {
      if (h.match_type == "Recent Files") rules.push_back(h.threat_name);
    }
    EXPECT_EQ(rules, c.rules);
    if (c.rules.empty()) {
      EXPECT_TRUE(hits.empty());
    }
  }
}

}  // namespace
}  // namespace kestrel
