// Kinds of evidence and their labels.
#include "base/evidence.h"

namespace kestrel {
namespace {

constexpr std::string_view kBrowserPrefix = "Браузер (";

}  // namespace

std::string evidence_text(Evidence kind) { return std::string(evidence_label(kind)); }

std::string browser_evidence_label(std::string_view browser) {
  std::string label(kBrowserPrefix);
  label.append(browser);
  label += ')';
  return label;
}

Evidence evidence_of(std::string_view match_type) {
  for (const EvidenceInfo& row : kEvidence) {
    // The browser row's label is only the word before the name, so it is matched below by prefix
    // and closing parenthesis; the other row is never a match by equality.
    if (row.kind == Evidence::browser || row.kind == Evidence::other) continue;
    if (row.label == match_type) return row.kind;
  }
  // "Браузер (Chrome)" has the prefix and the closing ')' and gives browser; "Браузер" alone
  // passes neither test and gives other.
  if (match_type.starts_with(kBrowserPrefix) && match_type.ends_with(')')) return Evidence::browser;
  return Evidence::other;
}

}  // namespace kestrel
