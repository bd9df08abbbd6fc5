// Judging names found in system traces.
#include "traces/trace_names.h"

#include "base/text.h"
#include "detect/matcher.h"
#include "detect/rules.h"

namespace kestrel {

std::string_view trace_final_name(std::string_view text) {
  const std::size_t separator = text.find_last_of("/\\");
  return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

std::string trace_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

void append_filename_hits(std::string_view text, std::string_view match_type, std::vector<ScanHit>& hits) {
  const std::string_view name = trace_final_name(text);
  const SignatureMatcher matcher;
  for (const SignatureMatch& match : matcher.match_file_name(name)) {
    matcher.apply_hit(*match.signature, match.match_type, text, name, hits);
  }
  const std::string lower_name = to_lower(std::string(name));
  for (const PatternRule& rule : file_name_rules()) {
    for (const std::string& pattern : rule.patterns) {
      if (lower_name.find(to_lower(pattern)) == std::string::npos) continue;
      ScanHit hit;
      hit.threat_name = rule.name;
      hit.level = rule_level(rule.level);
      hit.path = std::string(text);
      hit.match_type = std::string(match_type);
      hit.description = rule.description + " — " + std::string(name);
      hits.push_back(std::move(hit));
      break;
    }
  }
}

}  // namespace kestrel
