// HTTP GET over WinHTTP, synchronous, with the system's default proxy.
#include "platform/http_get.h"

#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "platform/win32/internet_handle.h"

namespace kestrel::platform {

// An empty body stands for any failure: an unusable address, a failed send or receive, or a body
// that would pass max_body.
std::string http_get_body(const HttpGetRequest& request) {
  WinHttpRequest opened;
  if (!open_winhttp_request(request.url, request.user_agent, L"GET", static_cast<int>(request.timeout_ms), opened)) {
    return {};
  }
  const HINTERNET handle = opened.request.get();

  std::string body;
  if (WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(handle, nullptr)) {
    std::vector<char> chunk;
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(handle, &available) || available == 0) break;
      // The limit is checked before each read against the bytes the server says are ready, so the
      // body never grows past max_body.
      if (body.size() + available > request.max_body) return {};
      chunk.resize(available);
      DWORD read = 0;
      if (!WinHttpReadData(handle, chunk.data(), available, &read)) break;
      body.append(chunk.data(), read);
    }
  }
  return body;
}

}  // namespace kestrel::platform
