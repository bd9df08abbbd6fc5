// Console output: UTF-16 to a real console (whatever its code page), bytes to
// a pipe or file.
#include "platform/console.h"

#include <string>

#include <windows.h>

#include "platform/unicode.h"

namespace kestrel::platform {
namespace {

// GetConsoleMode succeeds only for a console, which then gets the text as UTF-16 through
// WriteConsoleW; a pipe or file gets the UTF-8 bytes as they are. A missing handle or empty text
// writes nothing.
void write_handle(DWORD which, std::string_view utf8) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || utf8.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    const std::wstring wide = utf8_to_wide(std::string(utf8));
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

void write_stdout(std::string_view utf8) { write_handle(STD_OUTPUT_HANDLE, utf8); }
void write_stderr(std::string_view utf8) { write_handle(STD_ERROR_HANDLE, utf8); }

bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A count of 1 from GetConsoleProcessList means no other process shares this console, so only then
// is it detached.
void release_console_if_sole_user() {
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace kestrel::platform
