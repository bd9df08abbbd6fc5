// The kinds of evidence: every label names its kind, and labels the table
// does not hold name no kind.
#include "base/evidence.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Every row but other needs a non-empty, unique label, and the text made from its kind must map
// back to that kind through evidence_of. A browser row's label takes a browser name in
// parentheses, so it is built here with a sample name.
TEST(Evidence, EveryLabelNamesItsKind) {
  std::set<std::string_view> labels;
  for (const EvidenceInfo& row : kEvidence) {
    if (row.kind == Evidence::other) continue;
    SCOPED_TRACE(std::string(row.label));
    EXPECT_FALSE(row.label.empty());
    EXPECT_TRUE(labels.insert(row.label).second) << "label used twice";
    const std::string label = row.kind == Evidence::browser ? browser_evidence_label("Chrome") : evidence_text(row.kind);
    EXPECT_EQ(evidence_of(label), row.kind);
  }
}

// evidence_of compares exactly, with case and a trailing space mattering. A browser label needs
// both parentheses, but the name between them may be empty.
TEST(Evidence, LabelsOutsideTheTable) {
  struct Case {
    const char* label;
    Evidence kind;
  };
  const Case kCases[] = {
      {"Браузер (Tor Browser)", Evidence::browser},
      {"Браузер ()", Evidence::browser},
      {"Браузер", Evidence::other},
      {"Браузер (Edge", Evidence::other},
      {"mod id", Evidence::other},
      {"Mod ID ", Evidence::other},
      {"", Evidence::other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(evidence_of(c.label), c.kind);
  }
}

}  // namespace
}  // namespace kestrel
