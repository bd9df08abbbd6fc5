// Text helpers.
#include "base/text.h"

#include <algorithm>
#include <cstring>

#include "platform/unicode.h"

namespace kestrel {
namespace {

// Only A-Z change; bytes of UTF-8 sequences all lie at 0x80 and above, so they pass unchanged.
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// First position of needle in haystack, comparing ASCII letters without case.
size_t find_icase(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const auto eq = [](char a, char b) { return lower_ascii(a) == lower_ascii(b); };
  // from is clamped to the haystack's size, so a start past the end gives npos rather than an
  // iterator out of range.
  const auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())),
                              haystack.end(), needle.begin(), needle.end(), eq);
  // An empty needle would make std::search return its start at once; the public callers reject
  // empty needles before calling.
  return it == haystack.end() ? std::string_view::npos : static_cast<size_t>(it - haystack.begin());
}

}  // namespace

std::string to_lower(std::string text) {
  for (char& c : text) c = lower_ascii(c);
  return text;
}

std::wstring utf8_to_wide(const std::string& text) { return platform::utf8_to_wide(text); }
std::string wide_to_utf8(const std::wstring& text) { return platform::wide_to_utf8(text); }

bool contains_icase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  return find_icase(haystack, needle, 0) != std::string_view::npos;
}

std::int32_t count_icase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  std::int32_t count = 0;
  size_t pos = 0;
  while ((pos = find_icase(haystack, needle, pos)) != std::string_view::npos) {
    ++count;
    // Advancing by the whole needle counts non-overlapping hits: "aaaa" holds "aa" twice, not
    // three times.
    pos += needle.size();
  }
  return count;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
  }
  return true;
}

bool ends_with_icase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // offset is where the suffix would start; the size check above keeps this subtraction from
  // wrapping.
  const std::size_t offset = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower_ascii(text[offset + i]) != lower_ascii(suffix[i])) return false;
  }
  return true;
}

namespace {

// A byte's rank among the bytes of JSON text, the most common last; bytes
// not listed rank first (as the rarest).
int commonness(unsigned char c) {
  // Position in this string is the rank, rarest first: z ranks 0, the double quote 31, the space
  // 32; upper-case ASCII is folded first, and unlisted bytes get -1, below every listed one.
  static constexpr std::string_view kRarestFirst = "zqjxkvbpygfwmuc_dlrhsniotae:,{}\" ";
  const std::size_t at = kRarestFirst.find(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  // Empty needles, needles longer than the text and starts past the end are left to
  // string_view::find, which defines each of those cases.
  if (needle.empty() || needle.size() > text.size() || from > text.size()) return text.find(needle, from);
  std::size_t pivot = 0;
  // Keeps the lowest-ranked byte, earliest on ties; for the needle "phase" with its quotes the
  // ranks are 31, 7, 19, 25, 20, 26, 31, so the pivot is p at index 1 and memchr never stops at a
  // quote.
  for (std::size_t k = 1; k < needle.size(); ++k) {
    if (commonness(static_cast<unsigned char>(needle[k])) < commonness(static_cast<unsigned char>(needle[pivot]))) {
      pivot = k;
    }
  }
  // A match that starts at s has its pivot at s + pivot; the first pivot
  // hit that completes a match is the first match.
  for (std::size_t i = from + pivot; i < text.size() && i >= pivot;) {
    // Starting at from + pivot leaves room for pivot bytes before every hit, so at - pivot never
    // falls below from.
    const void* hit = std::memchr(text.data() + i, needle[pivot], text.size() - i);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // compare checks the whole needle at the candidate start; when the text ends first, compare
    // takes the shorter tail and reports a mismatch.
    if (text.compare(at - pivot, needle.size(), needle) == 0) return at - pivot;
    // Resuming one byte past the hit tries each candidate start once, in increasing order, so the
    // first success is the leftmost match.
    i = at + 1;
  }
  return std::string_view::npos;
}

std::string_view final_component(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string hex_text(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first: byte 0xAB gives "ab".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character gives the same 0 as '0', so a bad digit cannot be told from a zero here.
  return 0;
}

std::filesystem::path path_from_wide(const std::wstring& text) {
  // Takes the same wide to UTF-8 to path route as get_user_home_path, so non-ASCII wide text
  // converts on Linux too.
  return platform::utf8_to_path(platform::wide_to_utf8(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

}  // namespace kestrel
