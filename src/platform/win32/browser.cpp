// ShellExecuteW with the "open" verb.
#include "platform/browser.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/unicode.h"

namespace kestrel::platform {

void open_in_browser(const std::string& url) {
  const std::wstring wide = utf8_to_wide(url);
  // Shell handlers may be COM objects: the calling thread needs COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace kestrel::platform
