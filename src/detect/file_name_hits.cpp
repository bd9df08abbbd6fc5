// Judging a name by the catalogue and the file-name rules.
#include "detect/file_name_hits.h"

#include <string>

#include "base/text.h"
#include "detect/matcher.h"
#include "detect/rules.h"
#include "detect/vocabulary.h"

namespace kestrel {
namespace {

// The file-name rules' patterns, lower-cased once.
const std::vector<std::vector<std::string>>& lowered_name_patterns() {
  // A function-local static, built once on the first call. Rows are indexed by rule position, so
  // this relies on file_name_rules() returning the same table on every call.
  static const std::vector<std::vector<std::string>> patterns = [] {
    std::vector<std::vector<std::string>> out;
    for (const PatternRule& rule : file_name_rules()) {
      std::vector<std::string> lowered;
      for (const std::string& p : rule.patterns) lowered.push_back(to_lower(p));
      out.push_back(std::move(lowered));
    }
    return out;
  }();
  return patterns;
}

}  // namespace

bool rule_pattern_in_name(std::string_view name, std::string_view pattern) {
  // An empty pattern matches every name.
  if (pattern.empty()) return true;
  const std::string lower = to_lower(std::string(name));
  const std::string normalized = normalize_token(pattern);
  const bool ordinary = is_ordinary_word(normalized);
  const bool distinctive = is_distinctive_marker(normalized);
  const bool context = names_executable_or_archive(name);
  // The pattern is searched in the lower-cased copy, while boundaries are checked in `name` as
  // written at the same offsets. This holds as long as lower-casing keeps every byte position,
  // which ASCII folding does.
  for (std::size_t at = lower.find(pattern); at != std::string::npos; at = lower.find(pattern, at + 1)) {
    const std::size_t end = at + pattern.size();
    // A distinctive marker fires on its first occurrence, even inside a longer word, with no
    // boundary test.
    if (distinctive) return true;
    if (!is_identifier_boundary(name, at) || !is_identifier_boundary(name, end)) continue;
    // A bounded ordinary word fires only with context: the name is an executable or archive, or a
    // cheat word stands beside it. Otherwise the search moves on to the next occurrence.
    if (!ordinary || context || has_cheat_word_beside(name, at, end)) return true;
  }
  return false;
}

void append_filename_hits(std::string_view text, std::string_view match_type, std::vector<ScanHit>& hits) {
  const std::string_view name = final_component(text);
  // A matcher is built on every call; its catalogue matches come before the rule hits.
  const SignatureMatcher matcher;
  for (const SignatureMatch& match : matcher.match_file_name(name)) {
    matcher.apply_hit(*match.signature, match.match_type, text, name, hits);
  }
  const std::vector<PatternRule>& rules = file_name_rules();
  const auto& patterns = lowered_name_patterns();
  // patterns[r] holds the lowered patterns of rules[r], so the two tables must stay parallel.
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const PatternRule& rule = rules[r];
    for (const std::string& pattern : patterns[r]) {
      if (!rule_pattern_in_name(name, pattern)) continue;
      hits.push_back(ScanHit{rule.name, rule_level(rule.level), std::string(text), std::string(match_type),
                             rule.description + " — " + std::string(name), std::nullopt});
      // Stopping at the first matching pattern gives each rule at most one finding per name.
      break;
    }
  }
}

}  // namespace kestrel
