// The two-stage marker search: nibble-table filter, then prefix hash and
// full compare.
#include "detect/marker_search.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_MARKER_X86 1
#include <immintrin.h>
#endif

namespace kestrel {
namespace {

constexpr std::size_t kBuckets = 8;
constexpr std::size_t kFilterBytes = 3;
constexpr std::size_t kPrefixBytes = 4;

constexpr std::array<std::uint8_t, 256> make_fold() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}
constexpr std::array<std::uint8_t, 256> kFold = make_fold();

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ASCII A-Z to a-z in each byte of a word, other bytes unchanged.
std::uint32_t fold32(std::uint32_t x) {
  const std::uint32_t seven = x & 0x7F7F7F7Fu;
  const std::uint32_t at_least_a = seven + 0x3F3F3F3Fu;  // high bit set from 'A' (0x41) up
  const std::uint32_t past_z = seven + 0x25252525u;      // high bit set from '[' (0x5B) up
  const std::uint32_t upper = at_least_a & ~past_z & ~x & 0x80808080u;
  return x | (upper >> 2);
}

std::uint32_t slot_of(std::uint32_t key, std::uint32_t shift) { return (key * 2654435761u) >> shift; }

}  // namespace

MarkerSet::MarkerSet(std::vector<std::string> markers) : markers_(std::move(markers)) {
  for (const std::string& m : markers_) {
    if (m.size() < kPrefixBytes) throw std::invalid_argument("MarkerSet: a marker shorter than 4 bytes");
    if (std::any_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      throw std::invalid_argument("MarkerSet: a marker with capitals");
    }
    longest_ = std::max(longest_, m.size());
  }

  // Buckets: markers with similar first bytes share one, so that the union
  // of their nibbles stays narrow. Markers with a zero second byte (UTF-16
  // text) go together, apart from single-byte text.
  std::vector<std::uint32_t> order(markers_.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto sort_key = [&](std::uint32_t id) {
    const auto* b = reinterpret_cast<const unsigned char*>(markers_[id].data());
    return std::array<unsigned, 4>{b[1] == 0 ? 1u : 0u, b[0], b[1], b[2]};
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return sort_key(a) < sort_key(b); });
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const auto bit = static_cast<std::uint8_t>(1u << (rank * kBuckets / order.size()));
    const auto* b = reinterpret_cast<const unsigned char*>(markers_[order[rank]].data());
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      const unsigned char c = b[k];
      low_[k][c & 15] |= bit;
      high_[k][c >> 4] |= bit;
      // The capital of a letter differs in its high nibble only.
      if (c >= 'a' && c <= 'z') high_[k][(c - 32) >> 4] |= bit;
    }
  }
  for (std::size_t k = 0; k < kFilterBytes; ++k) {
    for (int c = 0; c < 256; ++c) byte_[k][c] = static_cast<std::uint8_t>(low_[k][c & 15] & high_[k][c >> 4]);
  }

  // Confirmation table: ids grouped by their first four bytes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;  // (key, id)
  for (std::uint32_t id = 0; id < markers_.size(); ++id) {
    keyed.emplace_back(load32(reinterpret_cast<const unsigned char*>(markers_[id].data())), id);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i) distinct += (i == 0 || keyed[i].first != keyed[i - 1].first);
  std::size_t slots = 16;
  slot_shift_ = 28;
  while (slots < 4 * distinct) {
    slots *= 2;
    --slot_shift_;
  }
  slots_.assign(slots, Slot{});
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ids_.push_back(keyed[j++].second);
    std::uint32_t s = slot_of(keyed[i].first, slot_shift_);
    while (slots_[s].count != 0) s = (s + 1) & static_cast<std::uint32_t>(slots - 1);
    slots_[s] = Slot{keyed[i].first, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)};
    i = j;
  }
}

bool MarkerSet::kernel_available(Kernel kernel) {
  switch (kernel) {
    case Kernel::automatic:
    case Kernel::portable:
      return true;
#if defined(KESTREL_MARKER_X86)
    case Kernel::avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case Kernel::ssse3:
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3");
#else
    case Kernel::avx2:
    case Kernel::ssse3:
      return false;
#endif
  }
  return false;
}

MarkerSet::Kernel MarkerSet::best_kernel() {
  static const Kernel best = kernel_available(Kernel::avx2)    ? Kernel::avx2
                             : kernel_available(Kernel::ssse3) ? Kernel::ssse3
                                                               : Kernel::portable;
  return best;
}

std::size_t MarkerSet::scan(std::string_view text, std::size_t start_limit, std::vector<std::uint8_t>& found,
                            Kernel kernel) const {
  if (markers_.empty() || text.size() < kPrefixBytes) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t limit = std::min(start_limit, text.size() - kPrefixBytes + 1);
  if (kernel == Kernel::automatic) kernel = best_kernel();
  if (!kernel_available(kernel)) kernel = Kernel::portable;
  switch (kernel) {
    case Kernel::avx2:
      return scan_avx2(p, text.size(), limit, found);
    case Kernel::ssse3:
      return scan_ssse3(p, text.size(), limit, found);
    default:
      return scan_portable(p, text.size(), 0, limit, found);
  }
}

std::size_t MarkerSet::confirm(const unsigned char* text, std::size_t size, std::size_t pos,
                               std::vector<std::uint8_t>& found) const {
  const std::uint32_t key = fold32(load32(text + pos));
  const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
  for (std::uint32_t s = slot_of(key, slot_shift_);; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.count == 0) return 0;
    if (slot.key != key) continue;
    std::size_t newly = 0;
    for (std::uint32_t i = slot.first; i < slot.first + slot.count; ++i) {
      const std::uint32_t id = ids_[i];
      if (found[id]) continue;
      const std::string& m = markers_[id];
      if (m.size() > size - pos) continue;
      std::size_t k = kPrefixBytes;
      while (k < m.size() && kFold[text[pos + k]] == static_cast<unsigned char>(m[k])) ++k;
      if (k == m.size()) {
        found[id] = 1;
        ++newly;
      }
    }
    return newly;
  }
}

std::size_t MarkerSet::scan_portable(const unsigned char* text, std::size_t size, std::size_t from,
                                     std::size_t limit, std::vector<std::uint8_t>& found) const {
  std::size_t newly = 0;
  for (std::size_t i = from; i < limit; ++i) {
    if ((byte_[0][text[i]] & byte_[1][text[i + 1]] & byte_[2][text[i + 2]]) != 0) {
      newly += confirm(text, size, i, found);
    }
  }
  return newly;
}

#if defined(KESTREL_MARKER_X86)

__attribute__((target("ssse3"))) std::size_t MarkerSet::scan_ssse3(const unsigned char* text, std::size_t size,
                                                                   std::size_t limit,
                                                                   std::vector<std::uint8_t>& found) const {
  constexpr std::size_t kWidth = 16;
  std::size_t newly = 0;
  std::size_t i = 0;
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[kFilterBytes], hi[kFilterBytes];
  for (std::size_t k = 0; k < kFilterBytes; ++k) {
    lo[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(low_[k].data()));
    hi[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(high_[k].data()));
  }
  for (; i < limit && i + kWidth + kFilterBytes - 1 <= size; i += kWidth) {
    __m128i m = _mm_set1_epi8(-1);
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + k));
      const __m128i l = _mm_shuffle_epi8(lo[k], _mm_and_si128(v, nibble));
      const __m128i h = _mm_shuffle_epi8(hi[k], _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
      m = _mm_and_si128(m, _mm_and_si128(l, h));
    }
    auto bits = static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero)) & 0xFFFF);
    while (bits != 0) {
      const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (pos >= limit) break;
      newly += confirm(text, size, pos, found);
    }
  }
  return newly + scan_portable(text, size, std::min(i, limit), limit, found);
}

__attribute__((target("avx2"))) std::size_t MarkerSet::scan_avx2(const unsigned char* text, std::size_t size,
                                                                 std::size_t limit,
                                                                 std::vector<std::uint8_t>& found) const {
  constexpr std::size_t kWidth = 32;
  std::size_t newly = 0;
  std::size_t i = 0;
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo[kFilterBytes], hi[kFilterBytes];
  for (std::size_t k = 0; k < kFilterBytes; ++k) {
    lo[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low_[k].data())));
    hi[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high_[k].data())));
  }
  for (; i < limit && i + kWidth + kFilterBytes - 1 <= size; i += kWidth) {
    __m256i m = _mm256_set1_epi8(-1);
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + k));
      const __m256i l = _mm256_shuffle_epi8(lo[k], _mm256_and_si256(v, nibble));
      const __m256i h = _mm256_shuffle_epi8(hi[k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      m = _mm256_and_si256(m, _mm256_and_si256(l, h));
    }
    auto bits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
    while (bits != 0) {
      const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (pos >= limit) break;
      newly += confirm(text, size, pos, found);
    }
  }
  return newly + scan_portable(text, size, std::min(i, limit), limit, found);
}

#else

std::size_t MarkerSet::scan_ssse3(const unsigned char* text, std::size_t size, std::size_t limit,
                                  std::vector<std::uint8_t>& found) const {
  return scan_portable(text, size, 0, limit, found);
}

std::size_t MarkerSet::scan_avx2(const unsigned char* text, std::size_t size, std::size_t limit,
                                 std::vector<std::uint8_t>& found) const {
  return scan_portable(text, size, 0, limit, found);
}

#endif

MarkerStream::MarkerStream(const MarkerSet& set, MarkerSet::Kernel kernel)
    : set_(set), kernel_(kernel), found_(set.size(), 0) {}

void MarkerStream::begin_region() { carry_.clear(); }

void MarkerStream::feed(std::string_view bytes) {
  if (bytes.empty() || found_count_ == set_.size()) return;
  const std::size_t keep = set_.longest() - 1;
  if (!carry_.empty()) {
    // Markers that start in the carried bytes and end in these.
    joint_.assign(carry_);
    joint_.append(bytes.substr(0, std::min(bytes.size(), keep)));
    found_count_ += set_.scan(joint_, carry_.size(), found_, kernel_);
  }
  found_count_ += set_.scan(bytes, bytes.size(), found_, kernel_);
  if (bytes.size() >= keep) {
    carry_.assign(bytes.substr(bytes.size() - keep));
  } else {
    carry_.append(bytes);
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }
}

}  // namespace kestrel
