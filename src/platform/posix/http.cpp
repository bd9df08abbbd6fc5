// HTTP POST over libcurl, behaving like the Windows build's WinHTTP client:
// the same time-outs, headers and upload chunks, status 0 for every
// transport failure, and redirects followed as WinHTTP's default policy
// follows them. A redirect answered as if it were the panel's answer would
// count a key or a report as accepted that never reached the panel.
#include "platform/http.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace kestrel::platform {
namespace {

struct Upload {
  const std::string* body = nullptr;
  size_t sent = 0;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t room = std::min(size * count, kHttpUploadChunk);
  const size_t n = std::min(room, upload->body->size() - upload->sent);
  std::memcpy(buffer, upload->body->data() + upload->sent, n);
  upload->sent += n;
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

size_t write_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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

HttpPostResult http_post_json(const std::string& url, const std::string& body) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpPostResult result;
  // Like WinHttpCrackUrl, take only an address with its scheme: libcurl
  // would otherwise guess "http" for a bare host.
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return result;
  std::string scheme = url.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return result;

  CurlHandle curl;
  if (curl.get() == nullptr) return result;
  CURL* h = curl.get();

  HeaderList headers;
  // libcurl writes "Content-Length" itself from the body size.
  headers.add("Content-Type: application/json");
  headers.add("Expect:");  // WinHTTP sends the body at once, without a 100-continue handshake

  Upload upload{&body, 0};
  std::string received;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, rewind_body);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kHttpUploadChunk));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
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
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  // Resolve and connect together, then no more than the same time without
  // progress while sending or receiving.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kHttpTimeoutMs));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kHttpTimeoutMs / 1000));

  const CURLcode rc = curl_easy_perform(h);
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
  result.body = std::move(received);
  return result;
}

}  // namespace kestrel::platform
