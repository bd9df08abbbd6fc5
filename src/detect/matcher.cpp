// The signature matcher.
//
// How it is fast: the rules are about first occurrences of markers in a text
// ("does the normalised keyword occur in the lower-cased name, and is its
// first occurrence bounded by separators?"). Asking that marker by marker
// means one pass over the text per marker, for every marker of the
// catalogue. Instead, each kind of evidence has one Aho-Corasick automaton
// over every marker form it uses (lower-cased, normalised, with "/" for ".",
// the JSON "id" needles), compiled once. A call makes one pass per view of
// the text (lower-cased; normalised) recording the first occurrence of every
// marker, then applies the per-entry rules, in table order, to the recorded
// positions, and only for entries that have at least one marker in the text.
// The results are exactly those of applying the rules marker by marker;
// tests/support/reference_matcher.cpp keeps that plain form, and the tests
// compare the two on generated names and texts.
//
// Most markers count only at identifier boundaries and ordinary words only
// in context (detect/vocabulary.h). Those are questions about one
// occurrence, so the automaton asks them as it finds each occurrence of
// such a pattern (an OccurrenceCheck) and records the first one that counts:
// "is there an occurrence that counts" is still answered in one pass.
#include "detect/matcher.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <optional>
#include <unordered_map>
#include <utility>

#include "detect/multi_pattern.h"
#include "detect/vocabulary.h"

namespace kestrel {
namespace detail {
namespace {

constexpr std::size_t npos = FirstHits::npos;
// Pattern ids that need no automaton: an empty pattern occurs at position 0
// of every text; a pattern with capitals never occurs in a lower-cased text.
constexpr PatternId kEmpty = static_cast<PatternId>(-2);
constexpr PatternId kNever = static_cast<PatternId>(-3);
// Blobs above this size are searched without the normalised view.
constexpr std::size_t kBlobNormalizeLimit = 524288;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool has_capitals(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

inline std::size_t position(const FirstHits& hits, PatternId id) {
  if (id == kEmpty) return 0;
  if (id == kNever) return npos;
  return hits.find(id);
}

// What one occurrence of a pattern must satisfy to count.
enum class CheckKind : std::uint8_t {
  marker,        // boundaries, unless distinctive; context when ordinary
  name_keyword,  // boundaries; context when ordinary
  text_keyword,  // boundaries, separators only where the keyword has them; context when ordinary
};

struct CheckSpec {
  CheckKind kind;
  WordClass word;
  bool distinctive;
  std::string shape;  // text keywords: the keyword lower-cased, separators kept
  bool operator<(const CheckSpec& o) const {
    return std::tie(kind, word, distinctive, shape) < std::tie(o.kind, o.word, o.distinctive, o.shape);
  }
};

// The place of the evidence, for what gives an ordinary word its context.
enum class Route : std::uint8_t { file_name, jar, text };


}  // namespace
}  // namespace detail

bool separators_fit(std::string_view span, std::string_view shape) {
  // Normalised, span and shape are equal; a separator in the span must
  // stand where the shape has one, between the same letters, and be that
  // one unless the shape's is a blank.
  std::vector<std::pair<std::size_t, char>> allowed;
  std::size_t letters = 0;
  for (const char c : shape) {
    if (is_name_separator(static_cast<unsigned char>(c))) {
      allowed.emplace_back(letters, c);
    } else {
      ++letters;
    }
  }
  letters = 0;
  for (const char c : span) {
    if (!is_name_separator(static_cast<unsigned char>(c))) {
      ++letters;
      continue;
    }
    const bool fits = std::any_of(allowed.begin(), allowed.end(), [&](const std::pair<std::size_t, char>& a) {
      return a.first == letters && (a.second == ' ' || a.second == c);
    });
    if (!fits) return false;
  }
  return true;
}

namespace detail {
namespace {

// `context`: the place of the evidence gives ordinary words their context
// (an executable's or archive's name; a text in a game folder, which counts
// for English words only).
bool occurrence_counts(const CheckSpec& spec, std::string_view raw, std::size_t begin, std::size_t end, Route route,
                       bool context) {
  if (names_launcher_agent(raw, end)) return false;
  if (spec.kind == CheckKind::marker && spec.distinctive) return true;
  if (!is_identifier_boundary(raw, begin) || !is_identifier_boundary(raw, end)) return false;
  if (spec.kind == CheckKind::text_keyword && !separators_fit(raw.substr(begin, end - begin), spec.shape)) {
    return false;
  }
  if (spec.word == WordClass::distinctive) return true;
  if (context && (route != Route::text || spec.word == WordClass::english)) return true;
  return has_cheat_word_beside(raw, begin, end) || is_option_with_value(raw, begin, end) ||
         (route == Route::jar && is_package_folder(raw, begin, end));
}

// An automaton plus, for every pattern, the catalogue entries that use it:
// after a pass, only those entries need their rules applied.
class PatternSet {
 public:
  // A pattern of entry `entry`; empty patterns make the entry a candidate
  // of every call, patterns with capitals can never match.
  PatternId add(std::string_view pattern, std::uint32_t entry) {
    if (pattern.empty()) {
      always_.push_back(entry);
      return kEmpty;
    }
    if (has_capitals(pattern)) return kNever;
    const PatternId id = automaton_.add(pattern);
    owned_.emplace_back(id, entry);
    return id;
  }
  // A pattern whose occurrences count only when they satisfy `spec`. An
  // empty pattern occurs at position 0 unchecked (it spans nothing).
  PatternId add_checked(std::string_view pattern, std::uint32_t entry, CheckSpec spec) {
    if (pattern.empty() || has_capitals(pattern)) return add(pattern, entry);
    const auto [it, added] = spec_ids_.try_emplace(std::move(spec), static_cast<std::uint32_t>(specs_.size()));
    if (added) specs_.push_back(it->first);
    const PatternId id = automaton_.add(pattern, it->second, true);
    if (spec_of_.size() <= id) spec_of_.resize(id + 1, 0);
    spec_of_[id] = it->second;
    owned_.emplace_back(id, entry);
    return id;
  }
  const CheckSpec& spec(PatternId id) const { return specs_[spec_of_[id]]; }
  // A pattern no entry owns (a fixed part of a rule).
  PatternId add_fixed(std::string_view pattern) { return automaton_.add(pattern); }
  void add_always(std::uint32_t entry) { always_.push_back(entry); }

  void build() {
    automaton_.build();
    std::sort(owned_.begin(), owned_.end());
    owned_.erase(std::unique(owned_.begin(), owned_.end()), owned_.end());
    owner_start_.assign(automaton_.pattern_count() + 1, 0);
    for (const auto& [id, entry] : owned_) ++owner_start_[id + 1];
    for (std::size_t i = 1; i < owner_start_.size(); ++i) owner_start_[i] += owner_start_[i - 1];
    owners_.reserve(owned_.size());
    for (const auto& pair : owned_) owners_.push_back(pair.second);
    owned_.clear();
    owned_.shrink_to_fit();
    std::sort(always_.begin(), always_.end());
    always_.erase(std::unique(always_.begin(), always_.end()), always_.end());
    spec_of_.resize(automaton_.pattern_count(), 0);
    spec_ids_.clear();
  }

  std::size_t scan(std::string_view text, MultiPattern::View view, FirstHits& hits,
                   const OccurrenceCheck* check = nullptr) const {
    return automaton_.scan(text, view, hits, check);
  }
  std::size_t scan_both(std::string_view text, FirstHits& folded, FirstHits& normalized,
                        const OccurrenceCheck* check) const {
    return automaton_.scan_both(text, folded, normalized, check, check);
  }

  // Adds to `mark`/`list` the entries owning a pattern found in `hits`.
  void collect(const FirstHits& hits, std::vector<std::uint8_t>& mark, std::vector<std::uint32_t>& list) const {
    for (const PatternId id : hits.found()) {
      for (std::uint32_t i = owner_start_[id]; i < owner_start_[id + 1]; ++i) {
        const std::uint32_t entry = owners_[i];
        if (!mark[entry]) {
          mark[entry] = 1;
          list.push_back(entry);
        }
      }
    }
  }
  void collect_always(std::vector<std::uint8_t>& mark, std::vector<std::uint32_t>& list) const {
    for (const std::uint32_t entry : always_) {
      if (!mark[entry]) {
        mark[entry] = 1;
        list.push_back(entry);
      }
    }
  }

  std::size_t pattern_count() const { return automaton_.pattern_count(); }

 private:
  MultiPattern automaton_;
  std::vector<std::pair<PatternId, std::uint32_t>> owned_;  // until build()
  std::vector<std::uint32_t> owner_start_;
  std::vector<std::uint32_t> owners_;
  std::vector<std::uint32_t> always_;
  std::map<CheckSpec, std::uint32_t> spec_ids_;  // until build()
  std::vector<CheckSpec> specs_;
  std::vector<std::uint32_t> spec_of_;  // pattern id -> index into specs_
};

// The check of one scan: the evidence as written, its route and whether
// its place already gives ordinary words their context.
class RouteCheck final : public OccurrenceCheck {
 public:
  RouteCheck(const PatternSet& set, std::string_view raw, Route route, bool context)
      : set_(set), raw_(raw), route_(route), context_(context) {}
  bool accept(PatternId id, std::size_t raw_begin, std::size_t raw_end) const override {
    return occurrence_counts(set_.spec(id), raw_, raw_begin, raw_end, route_, context_);
  }

 private:
  const PatternSet& set_;
  std::string_view raw_;
  Route route_;
  bool context_;
};

struct FileNamePattern {
  PatternId lower;     // contained in the lower-cased name
  PatternId norm;      // equal to the normalised name
  std::uint32_t norm_len;
};

struct KeywordPattern {
  PatternId norm;  // searched in the normalised and in the lower-cased evidence
  std::uint32_t len;
};

enum class SpecialMarker : std::uint8_t { none, aim_assist, meteor };

struct EntryMarker {
  PatternId dotted;  // the marker with "/" for every "."
  PatternId lower;
  PatternId plain;   // the same, found anywhere (the integration-folder rule)
  PatternId norm;    // searched in the class name: the file name part without its extension
  std::uint32_t lower_len;
  std::uint32_t norm_len;
  SpecialMarker special;
};

struct BlobMarker {
  PatternId lower;
  PatternId norm;
};

struct ModIdNeedles {
  PatternId compact;  // "id":"<id>"
  PatternId spaced;   // "id": "<id>"
};

// A keyword whose first counting occurrence in the normalised evidence (of
// `norm_len` bytes) starts at `first`: keywords under 4 bytes count only as
// the whole evidence.
bool keyword_counts(const KeywordPattern& k, std::size_t first, std::size_t norm_len) {
  if (first == npos) return false;
  return k.len >= 4 || (first == 0 && k.len == norm_len);
}

// The class name of a JAR entry: its file name part without the extension
// ("a/b/KillAura.class" gives "KillAura").
std::string_view class_name_of(std::string_view entry) {
  const std::size_t slash = entry.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

struct MatcherIndex {
  explicit MatcherIndex(const std::vector<CheatSignature>& sigs);

  const std::vector<CheatSignature>* table;
  std::vector<std::uint32_t> name_id;  // entry -> id of its name (equal names, equal ids)
  std::uint32_t name_count = 0;

  PatternSet file_name_set;
  std::vector<std::vector<FileNamePattern>> file_names;
  std::vector<std::vector<KeywordPattern>> file_name_keywords;
  PatternId fixed_capilist, fixed_impactclient, fixed_impact_client, fixed_xray, fixed_ultimate;
  std::optional<std::uint32_t> capilist_entry, impact_entry, xray_entry;

  PatternSet entry_set;
  std::vector<std::vector<EntryMarker>> entry_markers;
  PatternId fixed_integration, fixed_aimassist, fixed_aim_assist, fixed_module, fixed_meteor;

  PatternSet blob_set;
  std::vector<std::vector<BlobMarker>> blob_markers;
  std::vector<std::vector<ModIdNeedles>> blob_mod_ids;

  PatternSet text_set;
  std::vector<std::vector<PatternId>> text_markers;
  std::vector<std::vector<KeywordPattern>> text_keywords;
};

MatcherIndex::MatcherIndex(const std::vector<CheatSignature>& sigs) : table(&sigs) {
  const std::size_t n = sigs.size();
  name_id.resize(n);
  std::unordered_map<std::string_view, std::uint32_t> names;
  for (std::size_t i = 0; i < n; ++i) {
    name_id[i] = names.try_emplace(sigs[i].name, static_cast<std::uint32_t>(names.size())).first->second;
  }
  name_count = static_cast<std::uint32_t>(names.size());
  const auto first_named = [&](std::string_view name) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < n; ++i) {
      if (sigs[i].name == name) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  };

  file_names.resize(n);
  file_name_keywords.resize(n);
  entry_markers.resize(n);
  blob_markers.resize(n);
  blob_mod_ids.resize(n);
  text_markers.resize(n);
  text_keywords.resize(n);

  const auto marker_spec = [](std::string_view m) {
    const std::string nm = normalize_token(m);
    return CheckSpec{CheckKind::marker, classify_marker(nm), is_distinctive_marker(nm), {}};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto e = static_cast<std::uint32_t>(i);
    const CheatSignature& sig = sigs[i];
    for (const std::string& f : sig.file_names) {
      const std::string nf = normalize_token(f);
      // Whole file names: never ordinary words, whatever the words in them.
      const CheckSpec spec{CheckKind::marker, WordClass::distinctive, is_distinctive_marker(nf), {}};
      file_names[i].push_back({file_name_set.add_checked(ascii_lower(f), e, spec), file_name_set.add(nf, e),
                               static_cast<std::uint32_t>(nf.size())});
    }
    for (const std::string& k : sig.keywords) {
      const std::string nk = normalize_token(k);
      const auto len = static_cast<std::uint32_t>(nk.size());
      const WordClass word = classify_marker(nk);
      file_name_keywords[i].push_back(
          {file_name_set.add_checked(nk, e, CheckSpec{CheckKind::name_keyword, word, false, {}}), len});
      text_keywords[i].push_back(
          {text_set.add_checked(nk, e, CheckSpec{CheckKind::text_keyword, word, false, ascii_lower(k)}), len});
    }
    for (const std::string& m : sig.jar_markers) {
      const std::string lm = ascii_lower(m);
      const std::string nm = normalize_token(m);
      const CheckSpec spec = marker_spec(m);
      if (m.size() >= 4) {
        std::string dotted = m;
        std::replace(dotted.begin(), dotted.end(), '.', '/');
        EntryMarker em{};
        em.lower_len = static_cast<std::uint32_t>(lm.size());
        em.norm_len = static_cast<std::uint32_t>(nm.size());
        if (lm == "aimassist" || lm == "aim_assistance") {
          em.special = SpecialMarker::aim_assist;
        } else if (lm == "meteordevelopment") {
          em.special = SpecialMarker::meteor;
        } else {
          em.special = SpecialMarker::none;
        }
        // The integration rule looks for the marker itself, anywhere, even
        // when it is special.
        em.plain = entry_set.add(lm, e);
        if (em.special == SpecialMarker::none) {
          em.lower = entry_set.add_checked(lm, e, spec);
          em.dotted = entry_set.add_checked(dotted, e, spec);
          em.norm = lm.size() >= 8 ? entry_set.add_checked(nm, e, spec) : kNever;
        } else {
          em.lower = kNever;
          em.dotted = kNever;
          em.norm = kNever;
          entry_set.add_always(e);
        }
        entry_markers[i].push_back(em);
      }
      if (m.size() >= 6) {
        blob_markers[i].push_back({blob_set.add_checked(lm, e, spec), blob_set.add_checked(nm, e, spec)});
        text_markers[i].push_back(text_set.add_checked(lm, e, spec));
      }
    }
    for (const std::string& id : sig.mod_ids) {
      const std::string lid = ascii_lower(id);
      blob_mod_ids[i].push_back(
          {blob_set.add("\"id\":\"" + lid + "\"", e), blob_set.add("\"id\": \"" + lid + "\"", e)});
    }
  }

  fixed_capilist = file_name_set.add_fixed("[capilist]");
  fixed_impactclient = file_name_set.add_fixed("impactclient");
  fixed_impact_client = file_name_set.add_fixed("impact-client");
  fixed_xray = file_name_set.add_fixed("xray");
  fixed_ultimate = file_name_set.add_fixed("ultimate");
  capilist_entry = first_named("CapiList Inject");
  impact_entry = first_named("Impact Client");
  xray_entry = first_named("XRay Ultimate Pack");

  fixed_integration = entry_set.add_fixed("/integration/");
  fixed_aimassist = entry_set.add_fixed("/aimassist");
  fixed_aim_assist = entry_set.add_fixed("/aim_assist");
  fixed_module = entry_set.add_fixed("/module");
  fixed_meteor = entry_set.add_fixed("meteordevelopment/meteor");

  file_name_set.build();
  entry_set.build();
  blob_set.build();
  text_set.build();
}

namespace {

// Per-thread working memory of the matchers, reused from call to call so a
// call allocates nothing of the size of the pattern sets.
struct Scratch {
  FirstHits first;
  FirstHits second;
  FirstHits third;
  std::vector<std::uint8_t> mark;
  std::vector<std::uint32_t> candidates;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The entries to examine, in table order.
class Candidates {
 public:
  Candidates(Scratch& s, std::size_t entry_count) : s_(s) {
    s_.mark.assign(entry_count, 0);
    s_.candidates.clear();
  }
  void add(const PatternSet& set, const FirstHits& hits) { set.collect(hits, s_.mark, s_.candidates); }
  void add_always(const PatternSet& set) { set.collect_always(s_.mark, s_.candidates); }
  const std::vector<std::uint32_t>& sorted() {
    std::sort(s_.candidates.begin(), s_.candidates.end());
    return s_.candidates;
  }

 private:
  Scratch& s_;
};

// The reported-names set of one call, and the result it guards.
class Reporter {
 public:
  explicit Reporter(const MatcherIndex& ix) : ix_(ix), reported_(ix.name_count, 0) {}
  bool reported(std::uint32_t entry) const { return reported_[ix_.name_id[entry]] != 0; }
  void report(std::uint32_t entry, std::string_view match_type) {
    std::uint8_t& done = reported_[ix_.name_id[entry]];
    if (done) return;
    done = 1;
    out_.push_back({&(*ix_.table)[entry], std::string(match_type)});
  }
  MatchList take() { return std::move(out_); }

 private:
  const MatcherIndex& ix_;
  std::vector<std::uint8_t> reported_;
  MatchList out_;
};

const std::shared_ptr<const MatcherIndex>& embedded_index() {
  static const std::shared_ptr<const MatcherIndex> index =
      std::make_shared<const MatcherIndex>(embedded_signatures());
  return index;
}

}  // namespace
}  // namespace detail

using detail::FileNamePattern;
using detail::KeywordPattern;
using detail::npos;
using detail::position;

std::string normalize_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_name_separator(u)) continue;
    out.push_back((u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : c);
  }
  return out;
}

bool keyword_matches_name(std::string_view evidence, std::string_view keyword) {
  // Where each byte of the normalised evidence stands in the evidence.
  std::string norm;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    const auto u = static_cast<unsigned char>(evidence[i]);
    if (is_name_separator(u)) continue;
    norm.push_back((u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : static_cast<char>(u));
    at.push_back(i);
  }
  if (keyword.empty()) return norm.empty();
  if (keyword.size() < 4 && keyword != norm) return false;
  for (std::size_t p = norm.find(keyword); p != std::string::npos; p = norm.find(keyword, p + 1)) {
    const std::size_t begin = at[p];
    const std::size_t end = at[p + keyword.size() - 1] + 1;
    if (is_identifier_boundary(evidence, begin) && is_identifier_boundary(evidence, end)) return true;
  }
  return false;
}

SignatureMatcher::SignatureMatcher() : index_(detail::embedded_index()) {}

SignatureMatcher::SignatureMatcher(const std::vector<CheatSignature>& table)
    : index_(&table == &embedded_signatures() ? detail::embedded_index()
                                              : std::make_shared<const detail::MatcherIndex>(table)) {}

const std::vector<CheatSignature>& SignatureMatcher::table() const { return *index_->table; }

MatchList SignatureMatcher::match_file_name(std::string_view file_name) const {
  const detail::MatcherIndex& ix = *index_;
  detail::Scratch& s = detail::scratch();
  FirstHits& in_lower = s.first;
  FirstHits& in_norm = s.second;
  const detail::RouteCheck check(ix.file_name_set, file_name, detail::Route::file_name,
                                 names_executable_or_archive(file_name));
  const std::size_t norm_len = ix.file_name_set.scan_both(file_name, in_lower, in_norm, &check);

  detail::Candidates candidates(s, ix.table->size());
  candidates.add(ix.file_name_set, in_lower);
  candidates.add(ix.file_name_set, in_norm);
  candidates.add_always(ix.file_name_set);

  detail::Reporter out(ix);
  for (const std::uint32_t e : candidates.sorted()) {
    if (out.reported(e)) continue;
    bool matched = false;
    for (const FileNamePattern& f : ix.file_names[e]) {
      if ((position(in_norm, f.norm) == 0 && f.norm_len == norm_len) || position(in_lower, f.lower) != npos) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      for (const KeywordPattern& k : ix.file_name_keywords[e]) {
        if (detail::keyword_counts(k, position(in_norm, k.norm), norm_len)) {
          matched = true;
          break;
        }
      }
    }
    if (matched) out.report(e, kMatchFileName);
  }

  const auto found = [&](PatternId id) { return position(in_lower, id) != npos; };
  if (ix.capilist_entry && found(ix.fixed_capilist)) out.report(*ix.capilist_entry, kMatchFileName);
  if (ix.impact_entry && (found(ix.fixed_impactclient) || found(ix.fixed_impact_client))) {
    out.report(*ix.impact_entry, kMatchFileName);
  }
  if (ix.xray_entry && found(ix.fixed_xray) && found(ix.fixed_ultimate)) out.report(*ix.xray_entry, kMatchFileName);
  return out.take();
}

MatchList SignatureMatcher::match_jar_entries(const std::vector<std::string>& entry_names) const {
  const detail::MatcherIndex& ix = *index_;
  detail::Scratch& s = detail::scratch();
  FirstHits& in_entry = s.first;      // the entry name, lower-cased
  FirstHits& in_class = s.second;     // its class name, normalised
  detail::Reporter out(ix);

  for (const std::string& name : entry_names) {
    const std::string_view class_name = detail::class_name_of(name);
    const detail::RouteCheck entry_check(ix.entry_set, name, detail::Route::jar, false);
    const detail::RouteCheck class_check(ix.entry_set, class_name, detail::Route::jar, false);
    ix.entry_set.scan(name, MultiPattern::View::folded, in_entry, &entry_check);
    ix.entry_set.scan(class_name, MultiPattern::View::normalized, in_class, &class_check);

    detail::Candidates candidates(s, ix.table->size());
    candidates.add(ix.entry_set, in_entry);
    candidates.add(ix.entry_set, in_class);
    candidates.add_always(ix.entry_set);

    const auto found = [&](PatternId id) { return position(in_entry, id) != npos; };
    const bool integration = found(ix.fixed_integration);
    for (const std::uint32_t e : candidates.sorted()) {
      if (out.reported(e)) continue;
      for (const detail::EntryMarker& m : ix.entry_markers[e]) {
        if (integration && found(m.plain)) continue;
        bool matched = false;
        switch (m.special) {
          case detail::SpecialMarker::aim_assist:
            matched = (found(ix.fixed_aimassist) || found(ix.fixed_aim_assist)) && found(ix.fixed_module);
            break;
          case detail::SpecialMarker::meteor:
            matched = found(ix.fixed_meteor);
            break;
          case detail::SpecialMarker::none:
            matched = found(m.dotted) || found(m.lower) || (m.lower_len >= 8 && position(in_class, m.norm) != npos);
            break;
        }
        if (matched) {
          out.report(e, kMatchJarContent);
          break;
        }
      }
    }
  }
  return out.take();
}

MatchList SignatureMatcher::match_jar_blob(std::string_view blob) const {
  const detail::MatcherIndex& ix = *index_;
  detail::Scratch& s = detail::scratch();
  FirstHits& in_lower = s.first;
  FirstHits& in_norm = s.second;
  // Above the limit the normalised view is not searched at all; an empty
  // normalised text is not searched either.
  const detail::RouteCheck check(ix.blob_set, blob, detail::Route::jar, false);
  std::size_t norm_len = 0;
  if (blob.size() <= detail::kBlobNormalizeLimit) {
    norm_len = ix.blob_set.scan_both(blob, in_lower, in_norm, &check);
  } else {
    ix.blob_set.scan(blob, MultiPattern::View::folded, in_lower, &check);
  }

  detail::Candidates candidates(s, ix.table->size());
  candidates.add(ix.blob_set, in_lower);
  if (norm_len > 0) candidates.add(ix.blob_set, in_norm);
  candidates.add_always(ix.blob_set);

  detail::Reporter out(ix);
  for (const std::uint32_t e : candidates.sorted()) {
    if (out.reported(e)) continue;
    for (const detail::BlobMarker& m : ix.blob_markers[e]) {
      if (position(in_lower, m.lower) != npos || (norm_len > 0 && position(in_norm, m.norm) != npos)) {
        out.report(e, kMatchJarContent);
        break;
      }
    }
    if (out.reported(e)) continue;
    for (const detail::ModIdNeedles& id : ix.blob_mod_ids[e]) {
      if (position(in_lower, id.compact) != npos || position(in_lower, id.spaced) != npos) {
        out.report(e, kMatchModId);
        break;
      }
    }
  }
  return out.take();
}

MatchList SignatureMatcher::match_text(std::string_view text, TextPlace place) const {
  const detail::MatcherIndex& ix = *index_;
  detail::Scratch& s = detail::scratch();
  FirstHits& in_lower = s.first;
  FirstHits& in_norm = s.second;
  const detail::RouteCheck check(ix.text_set, text, detail::Route::text, place == TextPlace::game_folder);
  const std::size_t norm_len = ix.text_set.scan_both(text, in_lower, in_norm, &check);

  detail::Candidates candidates(s, ix.table->size());
  candidates.add(ix.text_set, in_lower);
  candidates.add(ix.text_set, in_norm);
  candidates.add_always(ix.text_set);

  detail::Reporter out(ix);
  for (const std::uint32_t e : candidates.sorted()) {
    if (out.reported(e)) continue;
    bool matched = false;
    for (const PatternId m : ix.text_markers[e]) {
      if (position(in_lower, m) != npos) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      for (const KeywordPattern& k : ix.text_keywords[e]) {
        if (detail::keyword_counts(k, position(in_norm, k.norm), norm_len)) {
          matched = true;
          break;
        }
      }
    }
    if (matched) out.report(e, kMatchText);
  }
  return out.take();
}

namespace {

unsigned level_points(ThreatLevel level) {
  const auto value = static_cast<std::int32_t>(level);
  return value >= 0 && value <= 4 ? static_cast<unsigned>(4 - value) : 0u;
}

}  // namespace

const CheatSignature* SignatureMatcher::pick_best(std::string_view path, const MatchList& matches) const {
  if (matches.empty() || is_false_positive_path(path)) return nullptr;
  const CheatSignature* best = nullptr;
  unsigned best_score = 0;
  for (const SignatureMatch& m : matches) {
    if (m.signature == nullptr) continue;
    const unsigned score = evidence_info(evidence_of(m.match_type)).pick_rank + level_points(m.signature->level);
    if (best == nullptr || score > best_score) {
      best = m.signature;
      best_score = score;
    }
  }
  return best;
}

void SignatureMatcher::apply_hit(const CheatSignature& signature, std::string_view match_type, std::string_view path,
                                 std::string_view detail, std::vector<ScanHit>& hits) const {
  ScanHit hit;
  hit.threat_name = signature.name;
  hit.level = signature.level;
  hit.path = std::string(path);
  hit.match_type = std::string(match_type);
  hit.description = signature.description.empty() ? signature.name : signature.description;
  if (!detail.empty()) {
    hit.description += " — ";
    hit.description += detail;
  }
  hit.ban_days = signature.ban_days;
  hits.push_back(std::move(hit));
}

}  // namespace kestrel
