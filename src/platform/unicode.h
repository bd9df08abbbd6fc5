// UTF-8 <-> wide conversion as the operating system does it. wchar_t is
// UTF-16 on Windows and UTF-32 on Linux; callers use the text helpers of
// app/text.h, which forward here.
#pragma once

#include <string>

namespace kestrel::platform {

// Both stop at the first NUL, and replace invalid input with U+FFFD instead
// of failing.
std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

}  // namespace kestrel::platform
