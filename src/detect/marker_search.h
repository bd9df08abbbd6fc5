// Searching a fixed set of byte markers in large amounts of memory: whether
// each marker occurs, not where.
//
// The Java phase reads up to gigabytes of a running JVM's memory and asks
// which of a hundred-odd markers it holds. A byte-at-a-time automaton costs
// more than the read itself, so the search is done in two stages, the way
// Hyperscan's "Teddy" does it:
//
//   1. a SIMD filter over 16 or 32 bytes at a time: for every position it
//      looks up the low and the high nibble of that byte and of the next two
//      in small tables (one bit per bucket of markers whose first three bytes
//      could be these), and keeps the positions where one bucket has all six
//      bits; in most memory that is one position in hundreds;
//   2. each kept position is confirmed by its first four bytes (case-folded)
//      in a small hash table of the markers' first four bytes, and then by
//      comparing the rest of each marker with that prefix.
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

  // Sets found[id] for every marker that occurs in `text` starting before
  // `start_limit` (and ending within `text`); returns how many flags it
  // newly set. `found` has size() entries.
  std::size_t scan(std::string_view text, std::size_t start_limit, std::vector<std::uint8_t>& found,
                   Kernel kernel = Kernel::automatic) const;

 private:
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t first = 0;  // into ids_
    std::uint32_t count = 0;  // 0: empty slot
  };

  std::size_t confirm(const unsigned char* text, std::size_t size, std::size_t pos,
                      std::vector<std::uint8_t>& found) const;
  std::size_t scan_portable(const unsigned char* text, std::size_t size, std::size_t from, std::size_t limit,
                            std::vector<std::uint8_t>& found) const;
  std::size_t scan_ssse3(const unsigned char* text, std::size_t size, std::size_t limit,
                         std::vector<std::uint8_t>& found) const;
  std::size_t scan_avx2(const unsigned char* text, std::size_t size, std::size_t limit,
                        std::vector<std::uint8_t>& found) const;

  std::vector<std::string> markers_;
  std::size_t longest_ = 0;
  // The filter: for each of the first three bytes, a bucket mask by low
  // nibble and one by high nibble.
  alignas(16) std::array<std::array<std::uint8_t, 16>, 3> low_{};
  alignas(16) std::array<std::array<std::uint8_t, 16>, 3> high_{};
  // The same per whole byte (low & high), for the plain kernel.
  std::array<std::array<std::uint8_t, 256>, 3> byte_{};
  // The confirmation: folded first four bytes -> ids of the markers that
  // begin with them.
  std::vector<Slot> slots_;
  std::uint32_t slot_shift_ = 0;
  std::vector<std::uint32_t> ids_;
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
