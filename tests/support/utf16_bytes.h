// Text as the bytes of UTF-16LE, the way Windows and the JVM keep strings
// in memory, for the tests that plant it.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::test {

// ASCII text as UTF-16LE bytes: each character followed by a zero byte.
inline std::string wide(std::string_view ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace kestrel::test
