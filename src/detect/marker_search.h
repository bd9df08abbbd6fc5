// Searching a fixed set of byte markers in large amounts of memory: whether
// each marker occurs, not where.
//
// The Java phase reads up to gigabytes of a running JVM's memory and asks
// which of a hundred-odd markers it holds. A byte-at-a-time automaton costs
// more than the read itself, so the search is done in two stages, the way
// Hyperscan's "Teddy" does it:
//
//   1. each marker is represented by a window of its own bytes, the rarest
//      it has (an "x", a "[", rather than "e" or "a", and not a piece of
//      the names every JVM is full of, such as "java" or "util"), and the
//      markers are put into eight buckets by the window's bytes 0, 1, 2 and
//      4, those of UTF-16 text apart from those of single-byte text. Byte 4
//      rather than 3: in UTF-16 text it is the third letter, where byte 3
//      is a zero;
//   2. a SIMD filter over 16 or 32 bytes at a time looks up, for every
//      position, the low and the high nibble of the bytes 0, 1, 2 and 4 from
//      it in small tables (one bit per bucket whose window could hold them)
//      and keeps the positions where one bucket has all eight bits: about
//      one in a hundred in text, UTF-16 text included, far fewer in binary
//      data;
//   3. a kept position's four bytes (case-folded) are looked up in a bitmap
//      and then a small hash table of the markers' four bytes, which names
//      the markers to compare whole, byte by byte.
//
// ASCII letters match in either case (markers are stored in lower case).
// The filter runs with AVX2 or SSSE3 when the processor has them and in
// plain code otherwise; all three give the same answer.
//
// Memory arrives in pieces (one read after another of the same region). A
// MarkerStream keeps the last bytes of one piece so that a marker split
// between two reads is still found; a new region starts afresh, since two
// regions are not adjacent memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class MarkerSet {
 public:
  enum class Kernel { automatic, avx2, ssse3, portable };
  // The bytes the filter looks at from each position, and where they lie.
  static constexpr std::size_t kFilterBytes = 4;
  static constexpr std::array<std::size_t, kFilterBytes> kFilterOffsets = {0, 1, 2, 4};

  // `markers`: at least 4 bytes each, no A-Z (they match either case);
  // duplicates are allowed and each keeps its own id (its index).
  explicit MarkerSet(std::vector<std::string> markers);

  std::size_t size() const { return markers_.size(); }
  const std::string& marker(std::size_t id) const { return markers_[id]; }
  std::size_t longest() const { return longest_; }

  // The best kernel this processor runs.
  static Kernel best_kernel();
  // Whether this processor runs `kernel` (portable and automatic: always).
  static bool kernel_available(Kernel kernel);

  // A check of the bytes that follow an occurrence of marker `id` (the rest
  // of the text it was found in, which may end early at a read's end); an
  // occurrence the check refuses does not count, and later ones are judged
  // in turn. For markers whose meaning depends on what follows them.
  using Follow = bool (*)(std::string_view after);
  void require_follow(std::size_t id, Follow check) { follow_.at(id) = check; }

  // Sets found[id] for every marker that occurs in `text` starting before
  // `start_limit` (and ending within `text`); returns how many flags it
  // newly set. `found` has size() entries.
  std::size_t scan(std::string_view text, std::size_t start_limit, std::vector<std::uint8_t>& found,
                   Kernel kernel = Kernel::automatic) const;

 private:
  // A marker whose four chosen bytes lie `offset` bytes into it.
  struct Member {
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
  };
  struct Slot {
    std::uint32_t key = 0;    // the four bytes as a word
    std::uint32_t first = 0;  // into members_
    std::uint32_t count = 0;  // 0: an empty slot
  };

  std::size_t confirm(const unsigned char* text, std::size_t size, std::size_t limit, std::size_t pos,
                      std::vector<std::uint8_t>& found) const;
  std::size_t scan_portable(const unsigned char* text, std::size_t size, std::size_t from, std::size_t limit,
                            std::vector<std::uint8_t>& found) const;
  std::size_t scan_ssse3(const unsigned char* text, std::size_t size, std::size_t limit,
                         std::vector<std::uint8_t>& found) const;
  std::size_t scan_avx2(const unsigned char* text, std::size_t size, std::size_t limit,
                        std::vector<std::uint8_t>& found) const;

  std::vector<std::string> markers_;
  std::vector<Follow> follow_;  // per marker; null: every occurrence counts
  std::size_t longest_ = 0;
  // The filter: for each of its bytes, a bucket mask by low nibble
  // and one by high nibble.
  alignas(16) std::array<std::array<std::uint8_t, 16>, kFilterBytes> low_{};
  alignas(16) std::array<std::array<std::uint8_t, 16>, kFilterBytes> high_{};
  // The same per whole byte (low & high), for the plain kernel.
  std::array<std::array<std::uint8_t, 256>, kFilterBytes> byte_{};
  // The confirmation: a bitmap of hashed four-byte words, then the table.
  std::vector<std::uint64_t> bitmap_;
  std::vector<Slot> slots_;
  std::uint32_t slot_shift_ = 0;
  std::vector<Member> members_;
  std::size_t max_offset_ = 0;
};

// One pass over memory that arrives in pieces, region by region.
class MarkerStream {
 public:
  explicit MarkerStream(const MarkerSet& set, MarkerSet::Kernel kernel = MarkerSet::Kernel::automatic);

  // The next bytes belong to another region: nothing carries over.
  void begin_region();
  // The next bytes of the current region, right after the previous ones.
  void feed(std::string_view bytes);

  bool found(std::size_t id) const { return found_[id] != 0; }
  std::size_t found_count() const { return found_count_; }

 private:
  const MarkerSet& set_;
  MarkerSet::Kernel kernel_;
  std::vector<std::uint8_t> found_;
  std::size_t found_count_ = 0;
  // The last longest()-1 bytes of the region so far: a marker that starts
  // there may end in the next piece.
  std::string carry_;
  std::string joint_;
};

}  // namespace kestrel
