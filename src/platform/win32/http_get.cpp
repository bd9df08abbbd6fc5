// HTTP GET over WinHTTP, synchronous, with the system's default proxy.
#include "platform/http_get.h"

#include <iterator>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "platform/unicode.h"
#include "platform/win32/internet_handle.h"

namespace kestrel::platform {

std::string http_get_body(const HttpGetRequest& request) {
  const std::wstring url = utf8_to_wide(request.url);
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return {};

  const int timeout = static_cast<int>(request.timeout_ms);
  InternetHandle session(WinHttpOpen(utf8_to_wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {};
  WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
  InternetHandle connection(WinHttpConnect(session.get(), host, parts.nPort, 0));
  if (!connection) return {};
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle handle(WinHttpOpenRequest(connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle) return {};
  WinHttpSetTimeouts(handle.get(), timeout, timeout, timeout, timeout);

  std::string body;
  if (WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(handle.get(), nullptr)) {
    std::vector<char> chunk;
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(handle.get(), &available) || available == 0) break;
      if (body.size() + available > request.max_body) return {};
      chunk.resize(available);
      DWORD read = 0;
      if (!WinHttpReadData(handle.get(), chunk.data(), available, &read)) break;
      body.append(chunk.data(), read);
    }
  }
  return body;
}

}  // namespace kestrel::platform
