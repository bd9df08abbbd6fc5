// HTTP GET over libcurl, splitting the address the way WinHttpCrackUrl does
// in the Windows build.
#include "platform/http_get.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace kestrel::platform {
namespace {

struct Body {
  std::string text;
  std::size_t max = 0;
  bool too_long = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->text.size() + n > body->max) {
    body->too_long = true;
    return 0;  // aborts the transfer
  }
  body->text.append(data, n);
  return n;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// The length of a part of the address, with the separator before it when
// `separator` is set; 0 when the part is absent.
std::size_t part_length(CURLU* url, CURLUPart part, bool separator = false) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return 0;
  const std::unique_ptr<char, TextDeleter> text(raw);
  return std::char_traits<char>::length(text.get()) + (separator ? 1 : 0);
}

// The address split of the Windows build: an http or https scheme, a host
// name buffer of 256 characters and a path buffer of 2048, each including
// the terminating NUL. Gives the scheme, lower-cased.
std::optional<std::string> split_like_winhttp(const std::string& address) {
  if (address.find("://") == std::string::npos) return std::nullopt;  // libcurl would guess one
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::string scheme = std::unique_ptr<char, TextDeleter>(raw).get();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // The path buffer receives the query and fragment too.
  const std::size_t path = part_length(url.get(), CURLUPART_PATH) + part_length(url.get(), CURLUPART_QUERY, true) +
                           part_length(url.get(), CURLUPART_FRAGMENT, true);
  if (part_length(url.get(), CURLUPART_HOST) >= 256 || path >= 2048) return std::nullopt;
  return scheme;
}

}  // namespace

std::string http_get_body(const HttpGetRequest& request) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto scheme = split_like_winhttp(request.url);
  if (!scheme) return {};

  const std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return {};
  CURL* h = curl.get();
  Body body;
  body.max = request.max_body;
  const long timeout_ms = static_cast<long>(request.timeout_ms);
  const bool https = *scheme == "https";
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Resolve and connect within the time-out, then no more than the same time
  // without progress while the request or the answer travels.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeout_ms / 1000));

  const CURLcode rc = curl_easy_perform(h);
  if (body.too_long) return {};
  // Like WinHTTP's read loop, keep what arrived before a failure mid-body.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && status == 0) return {};
  return std::move(body.text);
}

}  // namespace kestrel::platform
