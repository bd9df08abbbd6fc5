// HTTP over WinHTTP, synchronous, with the system's default proxy.
#include "platform/http.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/unicode.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

// The address split as the clients split it; the buffers hold the host
// name and the path (with query and fragment) and their terminating NULs.
struct SplitAddress {
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  URL_COMPONENTS parts{};
};

bool split_address(const std::string& url, SplitAddress& out) {
  const std::wstring wide_url = utf8_to_wide(url);
  out.parts.dwStructSize = sizeof(out.parts);
  out.parts.lpszHostName = out.host;
  out.parts.dwHostNameLength = static_cast<DWORD>(std::size(out.host));
  out.parts.lpszUrlPath = out.path;
  out.parts.dwUrlPathLength = static_cast<DWORD>(std::size(out.path));
  return WinHttpCrackUrl(wide_url.c_str(), 0, 0, &out.parts) != FALSE;
}

// A request and the handles it hangs on; they close request first.
struct OpenRequest {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
};

// Opens a session with the request's user agent and the default proxy,
// connects to the address's host and port and opens a `verb` request for
// its path (secure for an HTTPS address), with the time-out for resolving,
// connecting, sending and receiving on the session and the request. False
// when the address is not usable or a handle cannot be opened.
bool open_request(const HttpRequest& request, const wchar_t* verb, OpenRequest& out) {
  SplitAddress address;
  if (!split_address(request.url, address)) return false;
  const int timeout = static_cast<int>(request.timeout_ms);
  out.session.reset(WinHttpOpen(utf8_to_wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!out.session) return false;
  WinHttpSetTimeouts(out.session.get(), timeout, timeout, timeout, timeout);
  out.connection.reset(WinHttpConnect(out.session.get(), address.host, address.parts.nPort, 0));
  if (!out.connection) return false;
  const DWORD flags = address.parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  out.request.reset(WinHttpOpenRequest(out.connection.get(), verb, address.path, nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!out.request) return false;
  WinHttpSetTimeouts(out.request.get(), timeout, timeout, timeout, timeout);
  return true;
}

// The answer of a sent request: its status and its body, read until the
// server has sent everything or a read fails. False when the body is longer
// than allowed.
bool receive_answer(HINTERNET request, std::size_t max_body, HttpResult& result) {
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    result.status = static_cast<int>(status);
  }
  std::vector<char> chunk;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    if (result.body.size() + available > max_body) return false;
    chunk.resize(available);
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), available, &read) || read == 0) break;
    result.body.append(chunk.data(), read);
  }
  return true;
}

}  // namespace

bool http_address_usable(const std::string& url) {
  SplitAddress address;
  return split_address(url, address);
}

HttpResult http_get(const HttpRequest& request) {
  OpenRequest opened;
  if (!open_request(request, L"GET", opened)) return {};
  const HINTERNET handle = opened.request.get();
  HttpResult result;
  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(handle, nullptr)) {
    return result;
  }
  if (!receive_answer(handle, request.max_body, result)) return {};
  return result;
}

HttpResult http_post_json(const HttpRequest& request, const std::string& body,
                          const UploadProgressFn& upload_progress) {
  OpenRequest opened;
  if (!open_request(request, L"POST", opened)) return {};
  const HINTERNET handle = opened.request.get();

  std::wstring headers = L"Content-Type: application/json\r\nContent-Length: " + std::to_wstring(body.size()) + L"\r\n";
  if (!request.content_encoding.empty()) {
    headers += L"Content-Encoding: " + utf8_to_wide(request.content_encoding) + L"\r\n";
  }
  if (!WinHttpSendRequest(handle, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body.size()), 0)) {
    return {};
  }
  std::size_t sent = 0;
  while (sent < body.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min(kHttpUploadChunk, body.size() - sent));
    DWORD written = 0;
    if (!WinHttpWriteData(handle, body.data() + sent, chunk, &written) || written == 0) return {};
    sent += written;
    if (upload_progress) upload_progress(sent, body.size());
  }
  HttpResult result;
  if (!WinHttpReceiveResponse(handle, nullptr)) return result;
  if (!receive_answer(handle, request.max_body, result)) return {};
  return result;
}

}  // namespace kestrel::platform
