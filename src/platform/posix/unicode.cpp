// UTF-8 <-> UTF-32 (Linux wchar_t), behaving like the Windows converters:
// stop at the first NUL, replace malformed input with U+FFFD.
#include "platform/unicode.h"

#include <cstdint>

#include "platform/utf8.h"

namespace kestrel::platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

// The input is read through c_str, so conversion ends at the first NUL even when the string holds
// more bytes.
std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  while (*p != 0) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++p;
      continue;
    }
    int extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    // Leads C0 and C1 could only start overlong forms, and leads above F4 would exceed U+10FFFF,
    // so both fall to the replacement branch. For example, C3 A9 gives 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9, which is é.
    if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; min = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0F; min = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07; min = 0x10000; }
    else { out += kReplacement; ++p; continue; }
    int taken = 0;
    const unsigned char* q = p + 1;
    // The terminating NUL fails the continuation test, so a sequence cut short at the end never
    // reads past it.
    while (taken < extra && (*q & 0xC0) == 0x80) {
      cp = (cp << 6) | (*q & 0x3F);
      ++q;
      ++taken;
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // A truncated or overlong sequence: one replacement for what was read.
      out += kReplacement;
      // When no continuation byte was taken, only the lead byte is skipped; otherwise the lead and
      // the continuation bytes read are skipped.
      p = (taken == 0) ? p + 1 : q;
      continue;
    }
    out += static_cast<wchar_t>(cp);
    p = q;
  }
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t ch : text) {
    if (ch == 0) break;
    auto cp = static_cast<std::uint32_t>(ch);
    // Values outside Unicode and lone surrogates, which UTF-8 cannot encode, become U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    append_utf8(out, cp);
  }
  return out;
}

// On Linux the native form is already a narrow byte string, so it is returned unchanged and is not
// checked for valid UTF-8.
std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path utf8_to_path(const std::string& text) { return std::filesystem::path(text); }

}  // namespace kestrel::platform
