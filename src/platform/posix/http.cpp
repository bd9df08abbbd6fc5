// HTTP over libcurl, behaving like the Windows build's WinHTTP client: the
// same address rule (the address split as WinHttpCrackUrl splits it), the
// same time-outs, headers and upload chunks, status 0 for every transport
// failure, and redirects followed as WinHTTP's default policy follows them.
// A redirect answered as if it were the panel's answer would count a key or
// a report as accepted that never reached the panel.
#include "platform/http.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <curl/curl.h>

namespace kestrel::platform {
namespace {

struct Upload {
  const std::string* body = nullptr;
  size_t sent = 0;
  const UploadProgressFn* progress = nullptr;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t room = std::min(size * count, kHttpUploadChunk);
  const size_t n = std::min(room, upload->body->size() - upload->sent);
  std::memcpy(buffer, upload->body->data() + upload->sent, n);
  upload->sent += n;
  if (n > 0 && *upload->progress) (*upload->progress)(upload->sent, upload->body->size());
  return n;
}

// A 307 or 308 redirect sends the same POST again: the body from the start.
int rewind_body(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > upload->body->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  upload->sent = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Counts the final answers (not the interim 1xx ones) as their status lines
// arrive: one per request that was answered, redirects included.
size_t count_answers(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 1 < line.size() && line[space + 1] != '1') {
      ++*static_cast<long*>(user);
    }
  }
  return n;
}

struct Body {
  std::string text;
  std::size_t max = 0;
  bool too_long = false;
};

// Appends what arrives, up to the allowed length.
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlHandle {
 public:
  CurlHandle() : h_(curl_easy_init()) {}
  ~CurlHandle() {
    if (h_ != nullptr) curl_easy_cleanup(h_);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

bool http_address_usable(const std::string& url) {
  global_init();
  return split_like_winhttp(url).has_value();
}

HttpResult http_get(const HttpRequest& request) {
  global_init();
  const auto scheme = split_like_winhttp(request.url);
  if (!scheme) return {};

  CurlHandle curl;
  if (curl.get() == nullptr) return {};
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
  return HttpResult{static_cast<int>(status), std::move(body.text)};
}

HttpResult http_post_json(const HttpRequest& request, const std::string& body,
                          const UploadProgressFn& upload_progress) {
  global_init();
  HttpResult result;
  const auto scheme = split_like_winhttp(request.url);
  if (!scheme) return result;

  CurlHandle curl;
  if (curl.get() == nullptr) return result;
  CURL* h = curl.get();

  HeaderList headers;
  // libcurl writes "Content-Length" itself from the body size.
  headers.add("Content-Type: application/json");
  if (!request.content_encoding.empty()) headers.add("Content-Encoding: " + request.content_encoding);
  headers.add("Expect:");  // WinHTTP sends the body at once, without a 100-continue handshake

  Upload upload{&body, 0, &upload_progress};
  Body received;
  received.max = request.max_body;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, rewind_body);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kHttpUploadChunk));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  long answers = 0;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, count_answers);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // WinHTTP's default: at most 10 redirects, never from HTTPS down to plain
  // HTTP (such a redirect is itself the answer). 301, 302 and 303 go on as a
  // GET without the body, 307 and 308 as the same POST.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, *scheme == "https" ? "https" : "http,https");
  // Resolve and connect together, then no more than the same time without
  // progress while sending or receiving.
  const long timeout_ms = static_cast<long>(request.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeout_ms / 1000));

  const CURLcode rc = curl_easy_perform(h);
  if (received.too_long) return result;
  long status = 0;
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (rc != CURLE_OK) {
    // As with WinHTTP: a body that was not sent completely is no response,
    // nor is a chain of redirects that does not end or a redirect whose
    // request got no answer (the status kept is then the redirect's); a
    // failure while reading the answer keeps its status and partial body.
    if (upload.sent < body.size() || status == 0 || rc == CURLE_TOO_MANY_REDIRECTS || answers <= redirects) {
      return result;
    }
  }
  result.status = static_cast<int>(status);
  result.body = std::move(received.text);
  return result;
}

}  // namespace kestrel::platform
