// UTF-8 <-> wide conversion as the operating system does it. wchar_t is
// UTF-16 on Windows and UTF-32 on Linux; callers use the text helpers of
// base/text.h, which forward here.
#pragma once

#include <filesystem>
#include <string>

namespace kestrel::platform {

// Both stop at the first NUL, and replace invalid input with U+FFFD instead
// of failing.
std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

// A path as UTF-8 text, without throwing: the UTF-16 name converted on
// Windows, the name's bytes as they are on Linux (std::filesystem's own
// conversions throw there for names outside the C locale).
std::string path_to_utf8(const std::filesystem::path& path);
// The reverse: a path from UTF-8 text, without throwing.
std::filesystem::path utf8_to_path(const std::string& text);

}  // namespace kestrel::platform
