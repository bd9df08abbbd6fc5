/*
 * Turns a URL into an open WinHTTP request: the URL is split into host, port, path and scheme,
 * then a session, a connection and a request are opened in that order, each from the handle before
 * it, and stored in the caller's WinHttpRequest. On a false return the handles already opened stay
 * in out and close when it leaves scope.
 */
#include "platform/win32/internet_handle.h"

#include <iterator>

#include "platform/unicode.h"

namespace kestrel::platform {

bool open_winhttp_request(const std::string& url, const std::string& user_agent, const wchar_t* verb,
                          int timeout_ms, WinHttpRequest& out) {
  const std::wstring wide_url = utf8_to_wide(url);
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = static_cast<DWORD>(std::size(path));
  // The host and path buffers hold 256 and 2048 characters; a URL whose parts do not fit fails
  // here.
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return false;

  out.session.reset(WinHttpOpen(utf8_to_wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!out.session) return false;
  WinHttpSetTimeouts(out.session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  out.connection.reset(WinHttpConnect(out.session.get(), host, parts.nPort, 0));
  if (!out.connection) return false;
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  out.request.reset(WinHttpOpenRequest(out.connection.get(), verb, path, nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!out.request) return false;
  WinHttpSetTimeouts(out.request.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  return true;
}

}  // namespace kestrel::platform
