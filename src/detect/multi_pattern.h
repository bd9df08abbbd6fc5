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

  // Adds a pattern (non-empty, no A-Z) and returns its id; adding the same
  // text again returns the same id. Only before build().
  PatternId add(std::string_view pattern);
  // Compiles the automaton; call once, after the last add().
  void build();

  std::size_t pattern_count() const { return lengths_.size(); }
  std::size_t state_count() const { return state_count_; }

  // Records in `hits` (reset first) the first occurrence of every pattern in
  // `text` read through `view`; returns the length of the text as read (the
  // normalized length for View::normalized).
  std::size_t scan(std::string_view text, View view, FirstHits& hits) const;
  // Both views in one pass: the same as scan(folded) into `folded` and
  // scan(normalized) into `normalized`; returns the normalized length.
  std::size_t scan_both(std::string_view text, FirstHits& folded, FirstHits& normalized) const;

 private:
  template <bool kSkipSeparators>
  std::size_t run(std::string_view text, FirstHits& hits) const;
  // Records every pattern ending at the state of table row `row`, the match
  // ending at `end` (exclusive).
  void report(std::uint32_t row, std::size_t end, FirstHits& hits) const;

  // Trie under construction: patterns as byte strings, before classes exist.
  std::vector<std::string> patterns_;
  std::unordered_map<std::string, PatternId> ids_;
  std::vector<std::uint32_t> lengths_;  // kept after build: pattern id -> length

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
  std::vector<std::uint32_t> first_output_;
  std::vector<std::uint32_t> next_output_;
  bool built_ = false;
};

}  // namespace kestrel
