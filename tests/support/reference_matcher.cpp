// The matchers, transcribed rule by rule: every occurrence of every marker
// is found with std::string::find and judged on its own.
#include "support/reference_matcher.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "detect/vocabulary.h"

namespace kestrel::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool is_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// The reported-names set of one call and the list it guards.
class Result {
 public:
  // Only the first report of a signature name is kept. Later hits on that name, even from another
  // signature of the same name or with another match type, are dropped, so the list holds each
  // name once in the order first seen.
  void report(const CheatSignature& sig, const char* match_type) {
    if (names_.insert(sig.name).second) list_.push_back({&sig, match_type});
  }
  MatchList take() { return std::move(list_); }

 private:
  std::set<std::string> names_;
  MatchList list_;
};

// Where the evidence came from; it selects which context rules in_context applies.
enum class Place { file_name, jar, text };

// Whether an ordinary word of class `word` at raw[begin, end) has its
// context; `context`: the place gives it (a game folder only to English words).
bool in_context(const std::string& raw, size_t begin, size_t end, WordClass word, Place place, bool context) {
  if (word == WordClass::distinctive) return true;
  // With `context` set, any word class counts in file names and jars, but in text only English
  // words do. For example, a non-English ordinary word in game-folder text still needs one of the
  // rules below.
  if (context && (place != Place::text || word == WordClass::english)) return true;
  // Failing that, a cheat word beside it, an option with a value, or (in jars only) a package
  // folder gives the context.
  return has_cheat_word_beside(raw, begin, end) || is_option_with_value(raw, begin, end) ||
         (place == Place::jar && is_package_folder(raw, begin, end));
}

bool bounded(const std::string& raw, size_t begin, size_t end) {
  return is_identifier_boundary(raw, begin) && is_identifier_boundary(raw, end);
}

// Does marker `m` (lower-cased form `lm`, searched in `lower`, the
// lower-cased `raw`) have an occurrence that counts?
bool marker_counts(const std::string& raw, const std::string& lower, const std::string& lm, const std::string& nm,
                   bool whole_file_name, Place place, bool context) {
  // An empty marker always counts.
  if (lm.empty()) return true;
  // Any upper-case letter in lm means no match. In match_jar_entries the dotted form keeps the
  // marker's own case, so a marker with capitals falls through to the lower-cased call after it.
  if (std::any_of(lm.begin(), lm.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  // When searching a whole file name, every marker gets the distinctive class, so in_context
  // accepts it at once.
  const WordClass word = whole_file_name ? WordClass::distinctive : classify_marker(nm);
  const bool distinctive = is_distinctive_marker(nm);
  // Stepping by one also tries overlapping occurrences: "aa" in "aaa" is tried at 0 and at 1.
  for (size_t p = lower.find(lm); p != std::string::npos; p = lower.find(lm, p + 1)) {
    const size_t end = p + lm.size();
    // An occurrence that names_launcher_agent recognises at its end is skipped, even for a
    // distinctive marker.
    if (names_launcher_agent(raw, end)) continue;
    // A distinctive marker counts at its first occurrence past the agent check, with no boundary
    // or context needed.
    if (distinctive) return true;
    if (!bounded(raw, p, end)) continue;
    if (in_context(raw, p, end, word, place, context)) return true;
  }
  return false;
}

// The normalised form of a text and where each of its bytes stood.
struct Normalized {
  // Drops space, hyphen, dot and underscore and lower-cases ASCII A-Z; at[i] is the raw index of
  // text[i]. For "Kill_Aura", text is "killaura" and at is 0,1,2,3,5,6,7,8.
  explicit Normalized(const std::string& raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (is_separator(raw[i])) continue;
      const char c = raw[i];
      text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      at.push_back(i);
    }
  }
  std::string text;
  std::vector<size_t> at;
};

// The same for a normalised marker or keyword in the normalised `raw`.
// `shape`: for text keywords, the keyword as written (separators must fit).
bool normalized_counts(const std::string& raw, const Normalized& normalized, const std::string& nk, WordClass word,
                       bool distinctive, const std::string* shape, Place place, bool context) {
  const std::string& norm = normalized.text;
  const std::vector<size_t>& at = normalized.at;
  if (nk.empty()) return true;
  for (size_t p = norm.find(nk); p != std::string::npos; p = norm.find(nk, p + 1)) {
    // Maps the match back to raw: begin is the raw byte of its first character and end is one past
    // the raw byte of its last. Separators inside the match are covered, those around it are not.
    // For "Kill_Aura" and nk "killaura", begin is 0 and end is 9.
    const size_t begin = at[p];
    const size_t end = at[p + nk.size() - 1] + 1;
    if (names_launcher_agent(raw, end)) continue;
    if (distinctive) return true;
    if (!bounded(raw, begin, end)) continue;
    // For text keywords, the separators in the raw span must fit the keyword as written.
    if (shape != nullptr && !separators_fit(raw.substr(begin, end - begin), *shape)) continue;
    if (in_context(raw, begin, end, word, place, context)) return true;
  }
  return false;
}

// The keyword rule: an occurrence that counts; under 4 bytes, the whole
// normalised evidence.
bool keyword_counts(const std::string& raw, const Normalized& normalized, const std::string& keyword, bool text,
                    Place place, bool context) {
  const std::string nk = normalize_token(keyword);
  // A keyword shorter than four normalised bytes counts only when it equals the whole normalised
  // evidence. For example, "xr" matches a file named "X-R" but not "xr-pack", which normalises to
  // "xrpack".
  if (nk.size() < 4 && nk != normalized.text) return false;
  const std::string shape = to_lower(keyword);
  // Keywords are passed as not distinctive, so they always need boundaries and, unless
  // classify_marker gives them the distinctive class, context.
  return normalized_counts(raw, normalized, nk, classify_marker(nk), false, text ? &shape : nullptr, place,
                           context);
}

}  // namespace

MatchList ReferenceMatcher::match_file_name(const std::string& file_name) const {
  const std::string norm = normalize_token(file_name);
  const std::string lower = to_lower(file_name);
  const bool context = names_executable_or_archive(file_name);
  const Normalized normalized(file_name);
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& f : sig.file_names) {
      const std::string nf = normalize_token(f);
      // A file-name marker counts when its normalised form equals the whole normalised name, or
      // when marker_counts finds it under the whole-file-name rule.
      if (nf == norm || marker_counts(file_name, lower, to_lower(f), nf, true, Place::file_name, context)) {
        result.report(sig, "Имя файла");
      }
    }
    for (const std::string& k : sig.keywords) {
      if (keyword_counts(file_name, normalized, k, false, Place::file_name, context)) result.report(sig, "Имя файла");
    }
  }
  // Fixed extra rules that report by table name; they report nothing when no signature has that
  // name.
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
        // Jar markers under 4 bytes are never matched against entry names.
        if (m.size() < 4) continue;
        const std::string le = to_lower(e);
        const std::string lm = to_lower(m);
        const std::string nm = normalize_token(m);
        // For this marker, an entry under an "/integration/" folder that contains it is skipped.
        if (contains(le, "/integration/") && contains(le, lm)) continue;
        bool matched = false;
        // These two markers use fixed path rules instead of the general search.
        if (lm == "aimassist" || lm == "aim_assistance") {
          matched = (contains(le, "/aimassist") || contains(le, "/aim_assist")) && contains(le, "/module");
        } else if (lm == "meteordevelopment") {
          matched = contains(le, "meteordevelopment/meteor");
        } else {
          std::string dotted = m;
          std::replace(dotted.begin(), dotted.end(), '.', '/');
          // The class name: the file name part without its extension.
          const size_t slash = e.rfind('/');
          std::string base = slash == std::string::npos ? e : e.substr(slash + 1);
          const size_t dot = base.rfind('.');
          if (dot != std::string::npos && dot != 0) base = base.substr(0, dot);
          // Tries the dotted form as a path ("a.b" as "a/b"), then the lower-cased marker, then,
          // for markers of 8 bytes or more, the normalised marker in the entry's class name alone.
          matched = marker_counts(e, le, dotted, nm, false, Place::jar, false) ||
                    marker_counts(e, le, lm, nm, false, Place::jar, false) ||
                    (lm.size() >= 8 && normalized_counts(base, Normalized(base), nm, classify_marker(nm),
                                                         is_distinctive_marker(nm), nullptr, Place::jar, false));
        }
        if (matched) result.report(sig, "Содержимое JAR");
      }
    }
  }
  return result.take();
}

MatchList ReferenceMatcher::match_jar_blob(const std::string& blob) const {
  const std::string lower = to_lower(blob);
  // Blobs over 524288 bytes, or whose normalised form is empty, skip the normalised search.
  // Normalized is then built from an empty string, so nothing is copied.
  const bool normalised = blob.size() <= 524288 && !normalize_token(blob).empty();
  const Normalized normalized(normalised ? blob : std::string());
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& m : sig.jar_markers) {
      // Blob markers need at least 6 bytes.
      if (m.size() < 6) continue;
      const std::string nm = normalize_token(m);
      if (marker_counts(blob, lower, to_lower(m), nm, false, Place::jar, false) ||
          (normalised && normalized_counts(blob, normalized, nm, classify_marker(nm), is_distinctive_marker(nm),
                                           nullptr, Place::jar, false))) {
        result.report(sig, "Содержимое JAR");
      }
    }
    for (const std::string& id : sig.mod_ids) {
      const std::string lid = to_lower(id);
      // A mod id matches as JSON "id":"x", with no space or one space after the colon, ignoring
      // case.
      if (contains(lower, "\"id\":\"" + lid + "\"") || contains(lower, "\"id\": \"" + lid + "\"")) {
        result.report(sig, "Mod ID");
      }
    }
  }
  return result.take();
}

MatchList ReferenceMatcher::match_text(const std::string& text, TextPlace place) const {
  const std::string lower = to_lower(text);
  // Only game-folder text supplies context.
  const bool context = place == TextPlace::game_folder;
  const Normalized normalized(text);
  Result result;
  for (const CheatSignature& sig : sigs_) {
    for (const std::string& m : sig.jar_markers) {
      // Text markers need 6 bytes or more and are searched only in raw form, not normalised.
      if (m.size() >= 6 && marker_counts(text, lower, to_lower(m), normalize_token(m), false, Place::text, context)) {
        result.report(sig, "Текст/память");
      }
    }
    for (const std::string& k : sig.keywords) {
      if (keyword_counts(text, normalized, k, true, Place::text, context)) result.report(sig, "Текст/память");
    }
  }
  return result.take();
}

}  // namespace kestrel::test
