// Pattern rules: two small fixed catalogues beside the signature catalogue,
// each rule naming a threat and listing plain lower-case text patterns.
//
//   file_name_rules()    tested against file names (the file walk, traces):
//                        the first pattern of a rule found in the lower-cased
//                        name fires the rule once; several rules may fire.
//   jar_content_rules()  tested against the text gathered from a JAR: a rule
//                        with two or more patterns fires when all occur, one
//                        with a single pattern when it occurs min_count times,
//                        one without patterns never.
//
// The callers build the findings; these are only the tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/finding.h"

namespace kestrel {

struct PatternRule {
  std::string name;         // the finding's threat_name
  std::string level;        // "critical", "high", "medium" or "low" (see rule_level)
  std::string match_type;   // the finding's match_type
  std::string description;  // short label; findings append " — " and the file name or path
  std::vector<std::string> patterns;  // lower-case text patterns, tried in order
  std::int32_t min_count = 1;         // occurrences a single-pattern content rule needs
};

// The file-name rules, in table order (all of match type "Имя файла").
// Built once on first use, thread-safely; read-only afterwards.
const std::vector<PatternRule>& file_name_rules();

// The JAR content rules, in table order. Built like file_name_rules().
const std::vector<PatternRule>& jar_content_rules();

// A rule's level word as a ThreatLevel: "critical", "medium" and "low" map to
// their levels (exact, case-sensitive); every other word, "high" among them,
// gives high.
ThreatLevel rule_level(const std::string& level_word);

}  // namespace kestrel
