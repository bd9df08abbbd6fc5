// WinHTTP handles closed when they leave scope, and the request both HTTP
// clients open the same way (internal to the Win32 layer).
#pragma once

#include <string>

#include <windows.h>
#include <winhttp.h>

namespace kestrel::platform {

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HINTERNET h = nullptr) {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};

// A request and the handles it hangs on; they close request first.
struct WinHttpRequest {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
};

// Splits `url`, opens a session with `user_agent` and the default proxy,
// connects to the address's host and port and opens a `verb` request for its
// path (secure for an HTTPS address), with `timeout_ms` for resolving,
// connecting, sending and receiving on the session and the request. False
// when the address cannot be split or a handle cannot be opened.
bool open_winhttp_request(const std::string& url, const std::string& user_agent, const wchar_t* verb,
                          int timeout_ms, WinHttpRequest& out);

}  // namespace kestrel::platform
