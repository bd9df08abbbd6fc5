// The two-stage marker search: nibble-table filter, then prefix hash and
// full compare.
#include "detect/marker_search.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_MARKER_X86 1
#include <immintrin.h>
#endif

namespace kestrel {
namespace {

constexpr std::size_t kFilterBytes = MarkerSet::kFilterBytes;
constexpr std::array<std::size_t, kFilterBytes> kFilterOffsets = MarkerSet::kFilterOffsets;
// Bytes of text the filter reads from a position.
constexpr std::size_t kFilterSpan = kFilterOffsets[kFilterBytes - 1] + 1;

constexpr std::size_t kBuckets = 8;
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

// How common a byte is in a JVM's memory, roughly: zeros and small numbers
// everywhere, identifier text in part of it (letters by their share of
// English and Java names), punctuation rare. Only the order matters: it
// picks each marker's rarest window.
double byte_weight(unsigned char c) {
  static constexpr double kLetters[26] = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.15, 0.77, 4.0, 2.4,
                                          6.7, 7.5, 1.9, 0.1, 6.0, 6.3, 9.1, 2.8, 1.0, 2.4, 0.15, 2.0, 0.07};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'] * 1.2;  // either case
  if (c == 0) return 200.0;
  if (c == 0xFF) return 20.0;
  if (c == ' ') return 15.0;
  if (c >= '0' && c <= '9') return 3.0;
  if (c < 0x20) return 2.0;
  if (c >= 0x80) return 1.0;
  switch (c) {
    case '.': case '/': case '_': case '-': case ':': case ';': case '$': case '(': case ')':
      return 2.0;
    default:
      return 0.5;
  }
}

constexpr std::uint32_t kBitmapShift = 16;  // 65536 bits

std::uint32_t hash_word(std::uint32_t key) { return key * 2654435761u; }

// How likely a byte is at a position of memory, for the filter's buckets:
// the weights above with a letter's weight shared between its cases.
const std::array<double, 256>& byte_odds() {
  static const std::array<double, 256> odds = [] {
    std::array<double, 256> o{};
    double total = 0;
    for (int c = 0; c < 256; ++c) {
      if (c >= 'A' && c <= 'Z') {
        o[c] = byte_weight(static_cast<unsigned char>(c + 32)) * 0.2;
      } else if (c >= 'a' && c <= 'z') {
        o[c] = byte_weight(static_cast<unsigned char>(c)) * 0.8;
      } else {
        o[c] = byte_weight(static_cast<unsigned char>(c));
      }
      total += o[c];
    }
    for (double& v : o) v /= total;
    return o;
  }();
  return odds;
}

// Names that fill every JVM's memory, class and package names above all:
// rare letters by themselves (a "j", a "v"), yet a window inside one of them
// would pass the filter at every occurrence.
constexpr const char* kCommonNames[] = {
    "java", "javax", "lang", "util", "object", "string", "class", "method", "field", "value", "init",
    "list", "array", "hash", "thread", "system", "internal", "invoke", "reflect", "concurrent", "function",
    "stream", "access", "native", "minecraft", "mojang", "client", "server", "render", "entity", "world",
    "block", "player", "network", "packet", "event", "handler", "config", "loader", "mixin", "model",
    "texture", "chunk", "inventory", "lambda",
};

// Whether the text a window stands for (its first four bytes; the first
// three letters of UTF-16 text) lies inside a common name.
bool common_window(const std::string& m, std::size_t k) {
  std::string text;
  const bool wide = k + 1 < m.size() && m[k + 1] == '\0';
  for (std::size_t i = k; i < m.size() && text.size() < (wide ? 3u : 4u); i += wide ? 2 : 1) {
    text += static_cast<char>(m[i]);
  }
  if (text.size() < 3) return false;
  for (const char* name : kCommonNames) {
    if (std::string_view(name).find(text) != std::string_view::npos) return true;
  }
  return false;
}

// The windows a marker may be represented by, rarest first: one at each
// offset, those starting with a zero byte (every other byte of UTF-16 text)
// last, those cut short by the marker's end (the filter's byte 4 missing)
// and those inside a common name late.
std::vector<std::uint32_t> candidate_windows(const std::string& m) {
  struct Scored {
    double weight;
    std::uint32_t offset;
    bool common;
  };
  std::vector<Scored> scored;
  for (std::size_t k = 0; k + kPrefixBytes <= m.size(); ++k) {
    double w = 1;
    for (const std::size_t off : kFilterOffsets) {
      w *= k + off < m.size() ? byte_weight(static_cast<unsigned char>(m[k + off])) : 1000.0;
    }
    if (m[k] == '\0') w *= 1e9;
    const bool common = common_window(m, k);
    if (common) w *= 1e4;
    scored.push_back(Scored{w, static_cast<std::uint32_t>(k), common});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.weight < b.weight; });
  // A common window only when the marker has no other.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < scored.size() && out.size() < 6; ++i) {
    if (!scored[i].common || scored.front().common) out.push_back(scored[i].offset);
  }
  return out;
}

// Chooses each marker's window and bucket so that the filter passes as few
// positions as the byte odds expect: a bucket passes a position with the
// product, over its filter bytes, of the odds of the bytes its nibble masks
// admit. Starts from the rarest windows in sorted order, then moves single
// markers to another window or bucket while that lowers the sum over the
// buckets. Deterministic, and quick for a few hundred markers.
struct BucketPlan {
  std::vector<std::uint32_t> offset;  // per marker
  std::vector<std::uint32_t> bucket;  // per marker
};

BucketPlan plan_buckets(const std::vector<std::string>& markers) {
  const auto& odds = byte_odds();
  const std::size_t n = markers.size();
  std::vector<std::vector<std::uint32_t>> options(n);
  BucketPlan plan;
  plan.offset.resize(n);
  plan.bucket.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    options[i] = candidate_windows(markers[i]);
    plan.offset[i] = options[i].front();
  }
  const auto byte_at = [&](std::size_t i, std::uint32_t offset, std::size_t k) {
    return static_cast<unsigned char>(markers[i][offset + k]);
  };
  // Whether a window has its filter byte k (the last one lies past the end
  // of a window at the very end of a marker).
  const auto has_byte = [&](std::size_t i, std::uint32_t offset, std::size_t k) {
    return offset + kFilterOffsets[k] < markers[i].size();
  };
  // Start: sorted by (UTF-16 or not, window bytes), cut into equal parts.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto window_key = [&](std::size_t i) {
    std::array<unsigned, kPrefixBytes + 1> key{};
    bool wide = false;
    for (std::size_t k = 0; k < kPrefixBytes; ++k) {
      key[k + 1] = byte_at(i, plan.offset[i], k);
      wide = wide || key[k + 1] == 0;
    }
    key[0] = wide ? 1 : 0;
    return key;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return window_key(a) < window_key(b); });
  for (std::size_t rank = 0; rank < n; ++rank) plan.bucket[order[rank]] = static_cast<std::uint32_t>(rank * kBuckets / n);

  // count[b][k][c]: members of bucket b with byte c at filter position k;
  // open[b][k]: those without a byte there, which admit any.
  std::vector<std::array<std::array<std::uint16_t, 256>, kFilterBytes>> count(kBuckets);
  for (auto& b : count) {
    for (auto& row : b) row.fill(0);
  }
  std::vector<std::array<std::uint16_t, kFilterBytes>> open(kBuckets);
  for (auto& b : open) b.fill(0);
  const auto place = [&](std::size_t i, int delta) {
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      std::uint16_t& n = has_byte(i, plan.offset[i], k) ? count[plan.bucket[i]][k][byte_at(i, plan.offset[i], kFilterOffsets[k])]
                                                        : open[plan.bucket[i]][k];
      n = static_cast<std::uint16_t>(n + delta);
    }
  };
  const auto pass_odds = [&](std::size_t b) {
    double p = 1;
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      if (open[b][k] != 0) continue;
      unsigned lo = 0, hi = 0;
      for (int c = 0; c < 256; ++c) {
        if (count[b][k][c] == 0) continue;
        lo |= 1u << (c & 15);
        hi |= 1u << (c >> 4);
        if (c >= 'a' && c <= 'z') hi |= 1u << ((c - 32) >> 4);
      }
      double admitted = 0;
      for (int c = 0; c < 256; ++c) {
        if ((lo >> (c & 15)) & (hi >> (c >> 4)) & 1u) admitted += odds[c];
      }
      p *= admitted;
    }
    return p;
  };
  for (std::size_t i = 0; i < n; ++i) place(i, +1);
  std::array<double, kBuckets> cost{};
  for (std::size_t b = 0; b < kBuckets; ++b) cost[b] = pass_odds(b);

  for (int round = 0; round < 8; ++round) {
    bool improved = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t from_bucket = plan.bucket[i];
      const std::uint32_t from_offset = plan.offset[i];
      std::uint32_t best_bucket = from_bucket, best_offset = from_offset;
      double best_gain = 1e-12;
      place(i, -1);
      const double from_without = pass_odds(from_bucket);
      for (const std::uint32_t offset : options[i]) {
        plan.offset[i] = offset;
        for (std::uint32_t b = 0; b < kBuckets; ++b) {
          plan.bucket[i] = b;
          place(i, +1);
          const double with = pass_odds(b);
          place(i, -1);
          // Old total of the two buckets against the new one.
          const double before = cost[from_bucket] + (b == from_bucket ? 0.0 : cost[b]);
          const double after = b == from_bucket ? with : from_without + with;
          if (before - after > best_gain) {
            best_gain = before - after;
            best_bucket = b;
            best_offset = offset;
          }
        }
      }
      plan.bucket[i] = best_bucket;
      plan.offset[i] = best_offset;
      place(i, +1);
      cost[from_bucket] = pass_odds(from_bucket);
      cost[best_bucket] = pass_odds(best_bucket);
      improved = improved || best_bucket != from_bucket || best_offset != from_offset;
    }
    if (!improved) break;
  }
  return plan;
}

}  // namespace

MarkerSet::MarkerSet(std::vector<std::string> markers)
    : markers_(std::move(markers)), follow_(markers_.size(), nullptr) {
  for (const std::string& m : markers_) {
    if (m.size() < kPrefixBytes) throw std::invalid_argument("MarkerSet: a marker shorter than 4 bytes");
    if (std::any_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      throw std::invalid_argument("MarkerSet: a marker with capitals");
    }
    longest_ = std::max(longest_, m.size());
  }

  // Windows and buckets (see plan_buckets).
  const BucketPlan plan = plan_buckets(markers_);
  struct Placed {
    Member member;
    std::uint32_t key = 0;
  };
  std::vector<Placed> placed;
  for (std::uint32_t id = 0; id < markers_.size(); ++id) {
    const auto* w = reinterpret_cast<const unsigned char*>(markers_[id].data()) + plan.offset[id];
    placed.push_back(Placed{Member{id, plan.offset[id]}, load32(w)});
    max_offset_ = std::max<std::size_t>(max_offset_, plan.offset[id]);
    const auto bit = static_cast<std::uint8_t>(1u << plan.bucket[id]);
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      if (plan.offset[id] + kFilterOffsets[k] >= markers_[id].size()) {
        // No byte there: the bucket admits any.
        for (std::size_t nibble = 0; nibble < 16; ++nibble) {
          low_[k][nibble] |= bit;
          high_[k][nibble] |= bit;
        }
        continue;
      }
      const unsigned char c = w[kFilterOffsets[k]];
      low_[k][c & 15] |= bit;
      high_[k][c >> 4] |= bit;
      // The capital of a letter differs in its high nibble only.
      if (c >= 'a' && c <= 'z') high_[k][(c - 32) >> 4] |= bit;
    }
  }
  for (std::size_t k = 0; k < kFilterBytes; ++k) {
    for (int c = 0; c < 256; ++c) byte_[k][c] = static_cast<std::uint8_t>(low_[k][c & 15] & high_[k][c >> 4]);
  }

  // Confirmation: members grouped by their four bytes.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.key < b.key; });
  bitmap_.assign((std::size_t{1} << kBitmapShift) / 64, 0);
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) distinct += (i == 0 || placed[i].key != placed[i - 1].key);
  std::size_t slots = 16;
  slot_shift_ = 28;
  while (slots < 4 * distinct) {
    slots *= 2;
    --slot_shift_;
  }
  slots_.assign(slots, Slot{});
  for (std::size_t i = 0; i < placed.size();) {
    std::size_t j = i;
    while (j < placed.size() && placed[j].key == placed[i].key) members_.push_back(placed[j++].member);
    const std::uint32_t key = placed[i].key;
    const std::uint32_t bit = hash_word(key) >> (32 - kBitmapShift);
    bitmap_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    std::uint32_t s = hash_word(key) >> slot_shift_;
    while (slots_[s].count != 0) s = (s + 1) & static_cast<std::uint32_t>(slots - 1);
    slots_[s] = Slot{key, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)};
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
  if (limit == 0) return 0;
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

std::size_t MarkerSet::confirm(const unsigned char* text, std::size_t size, std::size_t limit, std::size_t pos,
                               std::vector<std::uint8_t>& found) const {
  if (size - pos < kPrefixBytes) return 0;
  const std::uint32_t key = fold32(load32(text + pos));
  const std::uint32_t h = hash_word(key);
  const std::uint32_t bit = h >> (32 - kBitmapShift);
  if ((bitmap_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return 0;
  const auto mask = static_cast<std::uint32_t>(slots_.size() - 1);
  for (std::uint32_t s = h >> slot_shift_;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.count == 0) return 0;
    if (slot.key != key) continue;
    std::size_t newly = 0;
    for (std::uint32_t i = slot.first; i < slot.first + slot.count; ++i) {
      const Member& member = members_[i];
      if (member.offset > pos || found[member.id]) continue;
      const std::size_t start = pos - member.offset;
      const std::string& m = markers_[member.id];
      if (start >= limit || m.size() > size - start) continue;
      std::size_t k = 0;
      while (k < m.size() && kFold[text[start + k]] == static_cast<unsigned char>(m[k])) ++k;
      if (k == m.size()) {
        const Follow follow = follow_[member.id];
        if (follow != nullptr &&
            !follow(std::string_view(reinterpret_cast<const char*>(text) + start + k, size - start - k))) {
          continue;
        }
        found[member.id] = 1;
        ++newly;
      }
    }
    return newly;
  }
}

// Filter positions run past the limit on starts by the largest offset of a
// marker's window; a window needs four bytes of text. Near the end of the
// text a filter byte past it admits any bucket: only a window cut short by
// its marker's end (a marker of four bytes) can lie there, and such a
// window's bucket admits any byte there anyway.
std::size_t MarkerSet::scan_portable(const unsigned char* text, std::size_t size, std::size_t from,
                                     std::size_t limit, std::vector<std::uint8_t>& found) const {
  std::size_t newly = 0;
  const std::size_t end = std::min(limit + max_offset_, size - kPrefixBytes + 1);
  for (std::size_t i = from; i < end; ++i) {
    unsigned buckets = byte_[0][text[i]];
    for (std::size_t k = 1; k < kFilterBytes && buckets != 0; ++k) {
      if (i + kFilterOffsets[k] < size) buckets &= byte_[k][text[i + kFilterOffsets[k]]];
    }
    if (buckets != 0) newly += confirm(text, size, limit, i, found);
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
  const std::size_t end = std::min(limit + max_offset_, size - kPrefixBytes + 1);
  for (; i < end && i + kWidth + kFilterSpan - 1 <= size; i += kWidth) {
    __m128i m = _mm_set1_epi8(-1);
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + kFilterOffsets[k]));
      const __m128i l = _mm_shuffle_epi8(lo[k], _mm_and_si128(v, nibble));
      const __m128i h = _mm_shuffle_epi8(hi[k], _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
      m = _mm_and_si128(m, _mm_and_si128(l, h));
    }
    auto bits = static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero)) & 0xFFFF);
    while (bits != 0) {
      const auto lane = static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (i + lane >= end) break;
      newly += confirm(text, size, limit, i + lane, found);
    }
  }
  return newly + scan_portable(text, size, std::min(i, end), limit, found);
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
  const std::size_t end = std::min(limit + max_offset_, size - kPrefixBytes + 1);
  for (; i < end && i + kWidth + kFilterSpan - 1 <= size; i += kWidth) {
    __m256i m = _mm256_set1_epi8(-1);
    for (std::size_t k = 0; k < kFilterBytes; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + kFilterOffsets[k]));
      const __m256i l = _mm256_shuffle_epi8(lo[k], _mm256_and_si256(v, nibble));
      const __m256i h = _mm256_shuffle_epi8(hi[k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      m = _mm256_and_si256(m, _mm256_and_si256(l, h));
    }
    auto bits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
    while (bits != 0) {
      const auto lane = static_cast<std::size_t>(__builtin_ctz(bits));
      bits &= bits - 1;
      if (i + lane >= end) break;
      newly += confirm(text, size, limit, i + lane, found);
    }
  }
  return newly + scan_portable(text, size, std::min(i, end), limit, found);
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
