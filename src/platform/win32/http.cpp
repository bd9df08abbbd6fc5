// HTTP POST over WinHTTP, synchronous, with the system's default proxy.
#include "platform/http.h"

#include <algorithm>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "platform/unicode.h"
#include "platform/win32/internet_handle.h"

namespace kestrel::platform {
namespace {

void set_timeouts(HINTERNET h) {
  const int t = static_cast<int>(kHttpTimeoutMs);
  WinHttpSetTimeouts(h, t, t, t, t);
}

}  // namespace

HttpPostResult http_post_json(const std::string& url, const std::string& body) {
  HttpPostResult result;
  std::wstring wide_url = utf8_to_wide(url);

  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return result;

  InternetHandle session(WinHttpOpen(utf8_to_wide(kHttpUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return result;
  set_timeouts(session.get());

  InternetHandle connection(WinHttpConnect(session.get(), host, parts.nPort, 0));
  if (!connection) return result;
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"POST", path, nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return result;
  set_timeouts(request.get());

  const std::wstring headers = L"Content-Type: application/json\r\nContent-Length: " +
                               std::to_wstring(body.size()) + L"\r\n";
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(body.size()), 0)) {
    return result;
  }

  size_t sent = 0;
  while (sent < body.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min(kHttpUploadChunk, body.size() - sent));
    DWORD written = 0;
    if (!WinHttpWriteData(request.get(), body.data() + sent, chunk, &written) || written == 0) {
      return HttpPostResult{};
    }
    sent += written;
  }

  if (WinHttpReceiveResponse(request.get(), nullptr)) {
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      result.status = static_cast<int>(status);
    }
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.get(), &available) || available == 0) break;
      std::vector<char> buffer(available, 0);
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), buffer.data(), available, &read)) break;
      if (read == 0) break;
      result.body.append(buffer.data(), read);
    }
  }
  return result;
}

}  // namespace kestrel::platform
