// Reads the player window of another process for the window tests, as
// accessibility tools do: where its client area is on the screen, the text,
// place, visibility and state of each child control, and the message boxes
// it owns. One report on standard output, one item per line:
//
//   window 0|1
//   client <screen x> <screen y> <width> <height>
//   control <id> <visible> <enabled> <x> <y> <width> <height> <text>
//   box <screen x of OK> <screen y of OK> <title>\t<text>
//
// Texts are UTF-8 with carriage returns and line feeds written as \r and \n.
// "close" instead of a report asks the window to close (WM_CLOSE); "watch"
// follows the status line and the percentage every few milliseconds and
// prints "progress <percent>\t<status>" whenever either changes, until the
// window is gone. "stop-in-walk" waits until the status line shows the file
// walk's running count and at once presses the start/stop button (the
// button's own WM_COMMAND), printing the status it stopped at: a click from
// outside would arrive too late on a small profile.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  std::string escaped;
  for (char c : out) {
    if (c == '\r') escaped += "\\r";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else escaped += c;
  }
  return escaped;
}

std::wstring text_of(HWND hwnd) {
  wchar_t buffer[1024] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &copied);
  return buffer;
}

struct Boxes {
  HWND owner;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_box(HWND hwnd, LPARAM lp) {
  auto* boxes = reinterpret_cast<Boxes*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (lstrcmpW(cls, L"#32770") == 0 && GetWindow(hwnd, GW_OWNER) == boxes->owner && IsWindowVisible(hwnd)) {
    boxes->found.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND main = FindWindowW(L"KestrelCheckerCpp", nullptr);
  if (argc > 1 && lstrcmpW(argv[1], L"close") == 0) {
    if (main != nullptr) PostMessageW(main, WM_CLOSE, 0, 0);
    return main != nullptr ? 0 : 1;
  }
  if (argc > 1 && lstrcmpW(argv[1], L"watch") == 0) {
    std::wstring last;
    while (main != nullptr && IsWindow(main)) {
      const std::wstring now = text_of(GetDlgItem(main, 1013)) + L"\t" + text_of(GetDlgItem(main, 1006));
      if (now != last) {
        std::printf("progress %s\n", utf8(now).c_str());
        std::fflush(stdout);
        last = now;
      }
      Sleep(10);
    }
    return 0;
  }
  if (argc > 1 && lstrcmpW(argv[1], L"stop-in-walk") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    while (main != nullptr && IsWindow(main)) {
      const std::wstring status = text_of(GetDlgItem(main, 1006));
      if (status.find(L"Сканирование файлов... (") != std::wstring::npos) {
        HWND button = GetDlgItem(main, 1004);
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        std::printf("stopped at %s\n", utf8(status).c_str());
        std::fflush(stdout);
        return 0;
      }
      Sleep(1);
    }
    return 1;
  }
  std::printf("window %d\n", main != nullptr ? 1 : 0);
  if (main == nullptr) return 0;
  POINT origin = {0, 0};
  ClientToScreen(main, &origin);
  RECT client;
  GetClientRect(main, &client);
  std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);

  for (HWND child = GetWindow(main, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    std::printf("control %d %d %d %ld %ld %ld %ld %s\n", GetDlgCtrlID(child), IsWindowVisible(child) ? 1 : 0,
                IsWindowEnabled(child) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                utf8(text_of(child)).c_str());
  }

  Boxes boxes{main, {}};
  EnumWindows(collect_box, reinterpret_cast<LPARAM>(&boxes));
  for (HWND box : boxes.found) {
    std::wstring body;
    POINT ok = {0, 0};
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      const int id = GetDlgCtrlID(child);
      if (id == 0xFFFF) body = text_of(child);
      if (id == IDOK || id == IDCANCEL) {
        RECT r;
        GetWindowRect(child, &r);
        ok = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      }
    }
    std::printf("box %ld %ld %s\t%s\n", ok.x, ok.y, utf8(text_of(box)).c_str(), utf8(body).c_str());
  }
  std::fflush(stdout);
  return 0;
}
