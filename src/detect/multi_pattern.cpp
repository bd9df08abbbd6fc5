// Aho-Corasick automaton with a dense, class-compressed transition table.
#include "detect/multi_pattern.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace kestrel {
namespace {

constexpr PatternId kNoPattern = static_cast<PatternId>(-1);
constexpr std::uint32_t kOutputBit = 0x80000000u;

}  // namespace

void FirstHits::reset(std::size_t pattern_count) {
  if (stamp_.size() < pattern_count) {
    stamp_.resize(pattern_count, 0);
    pos_.resize(pattern_count, 0);
  }
  found_.clear();
  if (++generation_ == 0) {
    // The stamp wrapped around: old stamps could look current again.
    std::fill(stamp_.begin(), stamp_.end(), 0);
    generation_ = 1;
  }
}

PatternId MultiPattern::add(std::string_view pattern, std::uint32_t tag, bool checked) {
  if (built_) throw std::logic_error("MultiPattern::add after build");
  if (pattern.empty()) throw std::invalid_argument("MultiPattern: empty pattern");
  if (pattern.size() > kMaxPatternLength) throw std::invalid_argument("MultiPattern: pattern too long");
  for (const char c : pattern) {
    if (c >= 'A' && c <= 'Z') throw std::invalid_argument("MultiPattern: pattern with capitals");
  }
  // The key: the text, then the tag and the check flag after a byte no
  // text of this length can hold at that place.
  std::string key(pattern);
  key.push_back('\0');
  key.append(std::to_string(tag));
  key.push_back(checked ? 'c' : 'p');
  const auto [it, added] = ids_.try_emplace(std::move(key), static_cast<PatternId>(patterns_.size()));
  if (added) {
    patterns_.emplace_back(pattern);
    lengths_.push_back(static_cast<std::uint32_t>(pattern.size()));
    checked_.push_back(checked ? 1 : 0);
  }
  return it->second;
}

void MultiPattern::build() {
  if (built_) return;
  built_ = true;

  // Byte classes: one per byte that occurs in a pattern, 0 for all others
  // (a byte no pattern contains always leads back to the root).
  for (const std::string& p : patterns_) {
    for (const char c : p) {
      const auto u = static_cast<unsigned char>(c);
      if (class_of_[u] == 0) {
        if (class_count_ == 256) throw std::length_error("MultiPattern: too many byte classes");
        class_of_[u] = static_cast<std::uint8_t>(class_count_++);
      }
    }
  }
  for (int c = 'A'; c <= 'Z'; ++c) class_of_[c] = class_of_[c + 32];

  // The trie, in the dense table (0 = no edge yet; the root is never a child).
  std::size_t total = 1;
  for (const std::string& p : patterns_) total += p.size();
  next_.assign(total * class_count_, 0);
  ends_.assign(total, kNoPattern);
  std::uint32_t states = 1;
  // Several ids may share one text (different tags): the trie state of
  // that text lists them all through same_end_.
  same_end_.assign(patterns_.size(), kNoPattern);
  for (PatternId id = 0; id < patterns_.size(); ++id) {
    std::uint32_t s = 0;
    for (const char c : patterns_[id]) {
      std::uint32_t& edge = next_[s * class_count_ + class_of_[static_cast<unsigned char>(c)]];
      if (edge == 0) edge = states++;
      s = edge;
    }
    same_end_[id] = ends_[s];
    ends_[s] = id;
  }
  state_count_ = states;
  next_.resize(static_cast<std::size_t>(states) * class_count_);
  next_.shrink_to_fit();
  ends_.resize(states);

  // Breadth first: failure links, then every missing edge filled in from the
  // failure state's (complete, because shallower) row.
  std::vector<std::uint32_t> fail(states, 0);
  first_output_.assign(states, 0);
  next_output_.assign(states, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(states);
  queue.push_back(0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t s = queue[head];
    std::uint32_t* row = &next_[static_cast<std::size_t>(s) * class_count_];
    const std::uint32_t* fail_row = &next_[static_cast<std::size_t>(fail[s]) * class_count_];
    for (std::uint32_t c = 0; c < class_count_; ++c) {
      const std::uint32_t child = row[c];
      if (child != 0) {
        const std::uint32_t f = s == 0 ? 0 : fail_row[c];
        fail[child] = f;
        // Nearest proper suffix state that ends a pattern.
        next_output_[child] = ends_[f] != kNoPattern ? f : next_output_[f];
        queue.push_back(child);
      } else {
        row[c] = s == 0 ? 0 : fail_row[c];
      }
    }
    first_output_[s] = ends_[s] != kNoPattern ? s : next_output_[s];
  }

  // The scanning form of the table: each entry holds the target's row offset
  // (state x classes, so no multiplication per byte) with the top bit set
  // when the target ends a pattern (so no second load per byte).
  if (static_cast<std::uint64_t>(states) * class_count_ >= kOutputBit) {
    throw std::length_error("MultiPattern: automaton too large");
  }
  for (std::uint32_t& target : next_) {
    const std::uint32_t state = target;
    target = state * class_count_ | (first_output_[state] != 0 ? kOutputBit : 0);
  }
  patterns_.clear();
  patterns_.shrink_to_fit();
  ids_.clear();
}

template <bool kSkipSeparators>
std::size_t MultiPattern::run(std::string_view text, FirstHits& hits, const OccurrenceCheck* check) const {
  const std::uint32_t* next = next_.data();
  std::uint32_t row = 0;  // current state x classes
  std::size_t pos = 0;    // bytes read through the view so far
  Ring ring;              // normalized view: where each of the last view bytes stood
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if constexpr (kSkipSeparators) {
      if (is_name_separator(u)) continue;
      ring.raw[pos % kRing] = static_cast<std::uint32_t>(i);
    }
    const std::uint32_t entry = next[row + class_of_[u]];
    row = entry & ~kOutputBit;
    ++pos;
    if (entry & kOutputBit) report(row, pos, i + 1, kSkipSeparators ? &ring : nullptr, hits, check);
  }
  return pos;
}

void MultiPattern::report(std::uint32_t row, std::size_t end, std::size_t raw_end, const Ring* ring,
                          FirstHits& hits, const OccurrenceCheck* check) const {
  for (std::uint32_t o = first_output_[row / class_count_]; o != 0; o = next_output_[o]) {
    for (PatternId id = ends_[o]; id != kNoPattern; id = same_end_[id]) {
      if (hits.recorded(id)) continue;
      const std::size_t start = end - lengths_[id];
      if (checked_[id] && check != nullptr) {
        const std::size_t raw_begin = ring != nullptr ? ring->raw[start % kRing] : start;
        if (!check->accept(id, raw_begin, raw_end)) continue;
      }
      hits.record(id, start);
    }
  }
}

std::size_t MultiPattern::scan_both(std::string_view text, FirstHits& folded, FirstHits& normalized,
                                    const OccurrenceCheck* folded_check,
                                    const OccurrenceCheck* normalized_check) const {
  if (!built_) throw std::logic_error("MultiPattern::scan_both before build");
  folded.reset(pattern_count());
  normalized.reset(pattern_count());
  // Two independent walks through the table in one loop: the second table
  // lookup overlaps the first instead of waiting for it.
  const std::uint32_t* next = next_.data();
  std::uint32_t row_f = 0;
  std::uint32_t row_n = 0;
  std::size_t pos_f = 0;
  std::size_t pos_n = 0;
  Ring ring;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    const std::uint32_t cls = class_of_[u];
    const std::uint32_t entry_f = next[row_f + cls];
    row_f = entry_f & ~kOutputBit;
    ++pos_f;
    if (entry_f & kOutputBit) report(row_f, pos_f, pos_f, nullptr, folded, folded_check);
    if (is_name_separator(u)) continue;
    ring.raw[pos_n % kRing] = static_cast<std::uint32_t>(i);
    const std::uint32_t entry_n = next[row_n + cls];
    row_n = entry_n & ~kOutputBit;
    ++pos_n;
    if (entry_n & kOutputBit) report(row_n, pos_n, i + 1, &ring, normalized, normalized_check);
  }
  return pos_n;
}

std::size_t MultiPattern::scan(std::string_view text, View view, FirstHits& hits,
                               const OccurrenceCheck* check) const {
  if (!built_) throw std::logic_error("MultiPattern::scan before build");
  hits.reset(pattern_count());
  return view == View::normalized ? run<true>(text, hits, check) : run<false>(text, hits, check);
}

}  // namespace kestrel
