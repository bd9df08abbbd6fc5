// The memory marker search: every kernel against a plain search of the same
// markers, markers at the edges of a text and of the reads of a stream, and
// the letter case.
#include "detect/marker_search.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"

namespace kestrel {
namespace {

using Kernel = MarkerSet::Kernel;

std::vector<Kernel> available_kernels() {
  std::vector<Kernel> out;
  for (const Kernel k : {Kernel::portable, Kernel::ssse3, Kernel::avx2}) {
    if (MarkerSet::kernel_available(k)) out.push_back(k);
  }
  return out;
}

const char* kernel_name(Kernel k) {
  switch (k) {
    case Kernel::avx2: return "avx2";
    case Kernel::ssse3: return "ssse3";
    case Kernel::portable: return "portable";
    default: return "automatic";
  }
}

// The plain answer: a marker is found when it occurs in the lower-cased
// text starting before the limit.
std::vector<std::uint8_t> plain_search(const std::vector<std::string>& markers, std::string_view text,
                                       std::size_t limit) {
  const std::string lower = to_lower(std::string(text));
  std::vector<std::uint8_t> found(markers.size(), 0);
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const std::size_t at = lower.find(markers[i]);
    found[i] = at != std::string::npos && at < limit;
  }
  return found;
}

const std::vector<std::string> kMarkers = {
    "cortexclient", "cortex legit", "e s p",  "x/mo/c", "r|~}xnpo>]_^'@ba", "$$$$$$$$$$$$$$$$$$$$",
    "2024/05/02:22:48", "instrumentation", "hitbox:", "hitbox [size", "abab", "abab",  // a duplicate
    std::string("c\0o\0r\0t\0e\0x\0", 12), std::string("\0\0\0\xff", 4),
};

TEST(MarkerSearch, KernelsAgreeWithAPlainSearch) {
  const MarkerSet set(kMarkers);
  std::mt19937 rng(7);
  // Texts of bytes drawn from a small alphabet that makes near misses
  // frequent: the markers' own bytes, their capitals, zeros.
  std::string alphabet;
  for (const std::string& m : kMarkers) alphabet += m;
  alphabet += "CORTEXABS\xff\x01";
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    std::string text(size, '\0');
    for (char& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    // Plant a marker now and then, in random letter case, at any place
    // including the very end.
    if (size > 0 && round % 2 == 0) {
      std::string m = kMarkers[std::uniform_int_distribution<std::size_t>(0, kMarkers.size() - 1)(rng)];
      for (char& c : m) {
        if (c >= 'a' && c <= 'z' && (rng() & 1)) c = static_cast<char>(c - 32);
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, size)(rng);
      text.replace(std::min(at, text.size()), m.size(), m);
    }
    const std::size_t limit = round % 3 == 0 ? text.size() : std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    const auto expected = plain_search(kMarkers, text, limit);
    for (const Kernel k : available_kernels()) {
      SCOPED_TRACE(std::string(kernel_name(k)) + " round " + std::to_string(round));
      std::vector<std::uint8_t> found(set.size(), 0);
      const std::size_t newly = set.scan(text, limit, found, k);
      ASSERT_EQ(found, expected);
      EXPECT_EQ(newly, static_cast<std::size_t>(std::count(found.begin(), found.end(), 1)));
    }
  }
}

TEST(MarkerSearch, MarkersAtEveryOffsetOfALongText) {
  // Every marker at every offset of a 200-byte window of a long zero text,
  // so that each SIMD lane and the plain tail after the last full block
  // see it; a marker cut by the end of the text is not found.
  const MarkerSet set(kMarkers);
  for (const Kernel k : available_kernels()) {
    SCOPED_TRACE(kernel_name(k));
    for (std::size_t id = 0; id < kMarkers.size(); ++id) {
      const std::string& m = kMarkers[id];
      if (m[0] == '\0') continue;  // the zero text holds it everywhere
      for (std::size_t size : {std::size_t{64}, std::size_t{200}}) {
        for (std::size_t at = 0; at + 1 < size; ++at) {
          std::string text(size, '\x01');
          text.replace(at, m.size(), m);
          text.resize(size);
          std::vector<std::uint8_t> found(set.size(), 0);
          set.scan(text, text.size(), found, k);
          ASSERT_EQ(found[id] != 0, at + m.size() <= size) << m << " at " << at << " of " << size;
        }
      }
    }
  }
}

TEST(MarkerSearch, StreamFindsMarkersSplitBetweenReadsButNotBetweenRegions) {
  const MarkerSet set(kMarkers);
  const std::string memory = std::string(100, '.') + "xx-CortexClient-yy" + std::string(100, '.');
  const std::size_t id = 0;  // cortexclient
  for (const Kernel k : available_kernels()) {
    SCOPED_TRACE(kernel_name(k));
    for (std::size_t cut = 0; cut <= memory.size(); ++cut) {
      MarkerStream reads(set, k);
      reads.begin_region();
      reads.feed(std::string_view(memory).substr(0, cut));
      reads.feed(std::string_view(memory).substr(cut));
      ASSERT_TRUE(reads.found(id)) << "cut at " << cut;

      MarkerStream regions(set, k);
      regions.begin_region();
      regions.feed(std::string_view(memory).substr(0, cut));
      regions.begin_region();
      regions.feed(std::string_view(memory).substr(cut));
      const bool whole_on_one_side = cut <= 103 || cut >= 115;
      ASSERT_EQ(regions.found(id), whole_on_one_side) << "cut at " << cut;
    }
    // Many tiny reads: the carried bytes keep growing from several reads.
    MarkerStream bytewise(set, k);
    for (const char c : memory) bytewise.feed(std::string_view(&c, 1));
    EXPECT_TRUE(bytewise.found(id));
    EXPECT_EQ(bytewise.found_count(), 1u);
  }
}

TEST(MarkerSearch, RefusesMarkersItCannotSearch) {
  EXPECT_THROW(MarkerSet({"abc"}), std::invalid_argument);
  EXPECT_THROW(MarkerSet({"CortexClient"}), std::invalid_argument);
  const MarkerSet empty(std::vector<std::string>{});
  std::vector<std::uint8_t> found;
  EXPECT_EQ(empty.scan("anything at all", 15, found), 0u);
}

}  // namespace
}  // namespace kestrel
