// Talking to a running panel.
#include "e2e/panel_client.h"

#include <cerrno>
#include <mutex>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "panel/token.h"

namespace kestrel::e2e {
namespace {

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::string& body, const std::string& token, std::chrono::milliseconds timeout) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpReply reply;
  reply.method = method;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string head;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  curl_slist* headers = nullptr;
  // The panel answers no "100 Continue"; the checkers do not ask for one.
  headers = curl_slist_append(headers, "Expect:");
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  if (method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    reply.answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    const size_t line_end = head.find("\r\n");
    reply.status_line = head.substr(0, line_end);
    if (line_end != std::string::npos) reply.headers = head.substr(line_end + 2);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string raw_request(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the panel may answer and close before taking it all
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::unique_ptr<RunningPanel> RunningPanel::start(const Target& target, std::string& error,
                                                  const std::map<std::string, std::string>& env) {
  auto panel = std::unique_ptr<RunningPanel>(new RunningPanel());
  panel->process_ = target.start({"--web", "0"}, env);
  static const std::regex kAddress(R"(http://127\.0\.0\.1:([0-9]+)/#token=([^\s]+))");
  std::smatch m;
  const bool printed = panel->process_->wait_for_output(
      [&](const std::string& out) { return std::regex_search(out, m, kAddress); }, std::chrono::seconds(60));
  if (!printed) {
    error = "no sign-in address; stdout: " + panel->process_->out() + " stderr: " + panel->process_->err();
    return nullptr;
  }
  const std::string out = panel->process_->out();
  std::regex_search(out, m, kAddress);
  panel->address_ = m[0];
  panel->port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
  panel->token_ = m[2];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (http_request(panel->port_, "GET", "/", "", "", std::chrono::seconds(5)).status == 200) return panel;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error = "the panel does not answer on port " + std::to_string(panel->port_);
  return nullptr;
}

std::string RunningPanel::generate_key() const {
  const HttpReply generated = post("/api/keys/generate", "", true);
  EXPECT_EQ(generated.status, 200) << generated.error << generated.body;
  const std::string key = json_member(generated.body, "key");
  EXPECT_FALSE(key.empty()) << generated.body;
  return key;
}

std::unique_ptr<RunningPanel> start_panel(const Target& target, std::map<std::string, std::string> env) {
  env.emplace(kPanelTokenVariable, "");  // unset unless the test sets it
  std::string error;
  auto panel = RunningPanel::start(target, error, env);
  EXPECT_NE(panel, nullptr) << error;
  return panel;
}

std::filesystem::path panel_database(const Target& target) {
  return target.home() / ".kestrelchecker" / "kestrelchecker.db";
}

void exec_sql(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK) << db_path;
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string detail(const std::string& text) { return "{\"detail\":\"" + text + "\"}"; }

std::string json_member(const std::string& json, const std::string& name) {
  const std::string quoted = "\"" + name + "\":";
  const size_t at = json.find(quoted);
  if (at == std::string::npos) return "";
  size_t pos = at + quoted.size();
  if (pos < json.size() && json[pos] == '"') {
    const size_t close = json.find('"', pos + 1);
    return close == std::string::npos ? "" : json.substr(pos + 1, close - pos - 1);
  }
  const size_t end = json.find_first_of(",}", pos);
  return json.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace kestrel::e2e
