// A multi-pattern searcher (Aho-Corasick) that finds, in one pass over a
// text, the first occurrence of every pattern of a fixed set.
//
// The matchers ask "does this marker occur, and where first?" for hundreds
// of markers against the same text. Searching marker by marker costs one pass
// over the text per marker; this automaton answers all of them in a single
// pass, after which the matchers apply their per-entry rules to the recorded
// positions.
//
// Texts are read through one of two views, chosen per pass:
//   folded      every byte, ASCII A-Z read as a-z (the text lower-cased);
//   normalized  the same with the separators space, "-", "." and "_" left
//               out, positions counted in the shortened text.
// So patterns must be non-empty and hold no A-Z; the caller deals with empty
// patterns (they occur at position 0) and ones with capitals (never in a
// lower-cased text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel {

using PatternId = std::uint32_t;

// The separators of names and keywords: the normalized view leaves them out,
// and the keyword rule of the matcher (detect/matcher.h) looks for them
// around a keyword. One definition, so that the two always agree.
inline bool is_name_separator(unsigned char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// Decides, for a pattern added as checked, whether one occurrence counts; an
// occurrence that does not leaves the pattern unrecorded, so a later one may.
// `raw_begin` and `raw_end` delimit the occurrence in the text as given (for
// the normalized view: from its first to past its last byte, separators
// inside included).
class OccurrenceCheck {
 public:
  virtual bool accept(PatternId id, std::size_t raw_begin, std::size_t raw_end) const = 0;

 protected:
  ~OccurrenceCheck() = default;
};

// First occurrences recorded by one pass: pattern id -> start position.
// Clearing is O(1) (a generation stamp), so one object serves many passes.
class FirstHits {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Forgets every recorded hit and makes room for `pattern_count` ids.
  void reset(std::size_t pattern_count);
  // Start of the first occurrence of `id`, or npos.
  std::size_t find(PatternId id) const {
    return stamp_[id] == generation_ ? pos_[id] : npos;
  }
  bool recorded(PatternId id) const { return stamp_[id] == generation_; }
  // The ids found, in the order their first occurrence ended.
  const std::vector<PatternId>& found() const { return found_; }

 private:
  friend class MultiPattern;
  void record(PatternId id, std::size_t start) {
    if (stamp_[id] == generation_) return;
    stamp_[id] = generation_;
    pos_[id] = start;
    found_.push_back(id);
  }

  std::vector<std::uint32_t> stamp_;
  std::vector<std::size_t> pos_;
  std::vector<PatternId> found_;
  std::uint32_t generation_ = 0;
};

class MultiPattern {
 public:
  enum class View { folded, normalized };

  // Adds a pattern (non-empty, no A-Z, at most kMaxPatternLength bytes) and
  // returns its id; adding the same text with the same tag again returns the
  // same id. A checked pattern's occurrences count only where the scan's
  // OccurrenceCheck accepts them (the tag tells patterns of one text with
  // different checks apart). Only before build().
  PatternId add(std::string_view pattern, std::uint32_t tag = 0, bool checked = false);
  static constexpr std::size_t kMaxPatternLength = 1023;
  // Compiles the automaton; call once, after the last add().
  void build();

  std::size_t pattern_count() const { return lengths_.size(); }
  std::size_t state_count() const { return state_count_; }

  // Records in `hits` (reset first) the first occurrence of every pattern in
  // `text` read through `view`; returns the length of the text as read (the
  // normalized length for View::normalized).
  // Checked patterns are recorded at their first occurrence that `check`
  // accepts (every occurrence counts when `check` is null).
  std::size_t scan(std::string_view text, View view, FirstHits& hits, const OccurrenceCheck* check = nullptr) const;
  // Both views in one pass: the same as scan(folded) into `folded` and
  // scan(normalized) into `normalized`; returns the normalized length.
  std::size_t scan_both(std::string_view text, FirstHits& folded, FirstHits& normalized,
                        const OccurrenceCheck* folded_check = nullptr,
                        const OccurrenceCheck* normalized_check = nullptr) const;

 private:
  // Raw positions of the last normalized bytes read, enough to find where
  // the longest pattern started.
  static constexpr std::size_t kRing = 1024;
  struct Ring {
    std::uint32_t raw[kRing];
  };

  template <bool kSkipSeparators>
  std::size_t run(std::string_view text, FirstHits& hits, const OccurrenceCheck* check) const;
  // Records every pattern ending at the state of table row `row`, the match
  // ending at `end` (exclusive) of the view; `raw_end` is where it ends in
  // the text, `ring` (normalized view only) where each view byte stood.
  void report(std::uint32_t row, std::size_t end, std::size_t raw_end, const Ring* ring, FirstHits& hits,
              const OccurrenceCheck* check) const;

  // Trie under construction: patterns as byte strings, before classes exist.
  std::vector<std::string> patterns_;
  std::unordered_map<std::string, PatternId> ids_;
  std::vector<std::uint32_t> lengths_;  // kept after build: pattern id -> length
  std::vector<std::uint8_t> checked_;   // pattern id -> 1 when its occurrences are checked

  // The compiled automaton: bytes map to classes (only bytes that occur in a
  // pattern get a class of their own, A-Z share the class of a-z); `next_`
  // is the complete transition table, states x classes.
  std::uint8_t class_of_[256] = {};
  std::uint32_t class_count_ = 1;
  std::size_t state_count_ = 0;
  std::vector<std::uint32_t> next_;
  // Output: the pattern ending at a state (or kNoPattern), and the next state
  // down the failure chain that also ends a pattern (0: none).
  std::vector<PatternId> ends_;
  std::vector<PatternId> same_end_;  // pattern id -> the next id of the same text (or kNoPattern)
  std::vector<std::uint32_t> first_output_;
  std::vector<std::uint32_t> next_output_;
  bool built_ = false;
};

}  // namespace kestrel
