// Windows: error texts through FormatMessageW.
#include "platform/system_info.h"

#include <string>

#include <windows.h>

#include "platform/unicode.h"

namespace kestrel::platform {

// This build always reports Windows state. The scan engine checks it to decide whether
// Windows-only sources run.
bool has_windows_state() { return true; }

std::string system_error_text(std::uint32_t code) {
  wchar_t buffer[512] = {};
  // Language 0 lets the system choose. An unknown code makes the call return 0, which gives an
  // empty text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
  std::wstring text(buffer, length);
  // Strips the trailing line break and final period: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return wide_to_utf8(text);
}

}  // namespace kestrel::platform
