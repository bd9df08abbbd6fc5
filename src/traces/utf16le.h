// UTF-16LE text read from disk or from a system answer, to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/utf8.h"

namespace kestrel {

// `units` UTF-16LE code units at `p`, up to the first NUL, the way the text
// helpers convert wide strings: unpaired surrogates as U+FFFD.
inline std::string utf16le_to_utf8(const unsigned char* p, std::size_t units) {
  const auto unit = [p](std::size_t i) { return static_cast<std::uint32_t>(p[2 * i] | (p[2 * i + 1] << 8)); };
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        platform::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    platform::append_utf8(out, u);
  }
  return out;
}

}  // namespace kestrel
