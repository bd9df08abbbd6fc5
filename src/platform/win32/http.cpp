// HTTP POST over WinHTTP, synchronous, with the system's default proxy.
#include "platform/http.h"

#include <algorithm>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "platform/win32/internet_handle.h"

namespace kestrel::platform {

HttpPostResult http_post_json(const std::string& url, const std::string& body) {
  HttpPostResult result;
  WinHttpRequest opened;
  if (!open_winhttp_request(url, kHttpUserAgent, L"POST", static_cast<int>(kHttpTimeoutMs), opened)) return result;
  const HINTERNET request = opened.request.get();

  const std::wstring headers = L"Content-Type: application/json\r\nContent-Length: " +
                               std::to_wstring(body.size()) + L"\r\n";
  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(body.size()), 0)) {
    return result;
  }

  size_t sent = 0;
  while (sent < body.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min(kHttpUploadChunk, body.size() - sent));
    DWORD written = 0;
    if (!WinHttpWriteData(request, body.data() + sent, chunk, &written) || written == 0) {
      return HttpPostResult{};
    }
    sent += written;
  }

  if (WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      result.status = static_cast<int>(status);
    }
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
      std::vector<char> buffer(available, 0);
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer.data(), available, &read)) break;
      if (read == 0) break;
      result.body.append(buffer.data(), read);
    }
  }
  return result;
}

}  // namespace kestrel::platform
