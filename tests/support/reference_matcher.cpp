// The matchers, transcribed rule by rule.
#include "support/reference_matcher.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace kestrel::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The reported-names set of one call and the list it guards.
class Result {
 public:
  void report(const CheatSignature& sig, const char* match_type) {
    if (names_.insert(sig.name).second) list_.push_back({&sig, match_type});
  }
  MatchList take() { return std::move(list_); }

 private:
  std::set<std::string> names_;
  MatchList list_;
};

}  // namespace

MatchList ReferenceMatcher::match_file_name(const std::string& file_name) const {
  const std::string norm = normalize_token(file_name);
  const std::string lower = to_lower(file_name);
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& f : sig.file_names) {
      if (normalize_token(f) == norm || contains(lower, to_lower(f))) result.report(sig, "Имя файла");
    }
    for (const std::string& k : sig.keywords) {
      if (keyword_matches_name(norm, normalize_token(k), lower)) result.report(sig, "Имя файла");
    }
  }
  const auto report_named = [&](const char* name) {
    for (const CheatSignature& sig : sigs_) {
      if (sig.name == name) result.report(sig, "Имя файла");
    }
  };
  if (contains(lower, "[capilist]")) report_named("CapiList Inject");
  if (contains(lower, "impactclient") || contains(lower, "impact-client")) report_named("Impact Client");
  if (contains(lower, "xray") && contains(lower, "ultimate")) report_named("XRay Ultimate Pack");
  return result.take();
}

MatchList ReferenceMatcher::match_jar_entries(const std::vector<std::string>& entry_names) const {
  Result result;
  for (const std::string& e : entry_names) {
    for (const CheatSignature& sig : sigs_) {
      for (const std::string& m : sig.jar_markers) {
        if (m.size() < 4) continue;
        const std::string le = to_lower(e);
        const std::string lm = to_lower(m);
        if (contains(le, "/integration/") && contains(le, lm)) continue;
        bool matched = false;
        if (lm == "aimassist" || lm == "aim_assistance") {
          matched = (contains(le, "/aimassist") || contains(le, "/aim_assist")) && contains(le, "/module");
        } else if (lm == "meteordevelopment") {
          matched = contains(le, "meteordevelopment/meteor");
        } else {
          std::string dotted = m;
          std::replace(dotted.begin(), dotted.end(), '.', '/');
          const size_t slash = le.rfind('/');
          const std::string base = slash == std::string::npos ? le : le.substr(slash + 1);
          matched = contains(le, dotted) || contains(le, lm) ||
                    (lm.size() >= 8 && keyword_matches_name(normalize_token(base), normalize_token(lm), base));
        }
        if (matched) result.report(sig, "Содержимое JAR");
      }
    }
  }
  return result.take();
}

MatchList ReferenceMatcher::match_jar_blob(const std::string& blob) const {
  const std::string lower = to_lower(blob);
  const std::string norm = blob.size() <= 524288 ? normalize_token(blob) : std::string();
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& m : sig.jar_markers) {
      if (m.size() < 6) continue;
      if (contains(lower, to_lower(m)) || (!norm.empty() && contains(norm, normalize_token(m)))) {
        result.report(sig, "Содержимое JAR");
      }
    }
    for (const std::string& id : sig.mod_ids) {
      const std::string lid = to_lower(id);
      if (contains(lower, "\"id\":\"" + lid + "\"") || contains(lower, "\"id\": \"" + lid + "\"")) {
        result.report(sig, "Mod ID");
      }
    }
  }
  return result.take();
}

MatchList ReferenceMatcher::match_text(const std::string& text) const {
  const std::string lower = to_lower(text);
  const std::string norm = normalize_token(text);
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& m : sig.jar_markers) {
      if (m.size() >= 6 && contains(lower, to_lower(m))) result.report(sig, "Текст/память");
    }
    for (const std::string& k : sig.keywords) {
      if (keyword_matches_name(norm, normalize_token(k), lower)) result.report(sig, "Текст/память");
    }
  }
  return result.take();
}

}  // namespace kestrel::test
