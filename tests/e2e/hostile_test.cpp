// The panel against clients that mean it harm: every player is given the
// panel's address, so a cheat user can reach it. An attacker on 127.0.0.2
// and the moderator on 127.0.0.1 are two clients of one loopback panel. Each
// case checks both what the panel answers and what its database holds
// afterwards (opened read-only beside the running panel): nothing cut,
// oversized or malformed is stored, and everything acknowledged is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "e2e/panel_client.h"
#include "e2e/target.h"
#include "support/deflated.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kModerator = "127.0.0.1";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

// ---------------------------------------------------------------------------
// Raw sockets, as an attacker writes them.

// A connection from source (a loopback address) to the panel; -1 on failure.
int connect_from(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what the panel takes; false when it stopped taking (closed, reset).
bool send_bytes(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the panel closes the connection or the time is up.
std::string read_until_closed(int fd, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string answer;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

// True when the panel has closed (or reset) the connection within wait.
bool closed_by_panel(int fd, milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Closing with SO_LINGER 0 sends a reset instead of an orderly end.
void reset_connection(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

struct RawAnswer {
  std::string status_line;            // "" when nothing came back
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

RawAnswer parse_answer(const std::string& raw) {
  RawAnswer a;
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  const size_t line_end = raw.find("\r\n");
  a.status_line = raw.substr(0, line_end);
  size_t start = line_end + 2;
  while (start < head_end) {
    size_t end = raw.find("\r\n", start);
    const std::string line = raw.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    start = end + 2;
  }
  a.body = raw.substr(head_end + 4);
  return a;
}

// One request on a fresh connection from source; the answer as parsed.
RawAnswer exchange(std::uint16_t port, const std::string& request, const char* source = kAttacker,
                   milliseconds timeout = seconds(20)) {
  const int fd = connect_from(source, port);
  if (fd < 0) return {};
  send_bytes(fd, request);
  const std::string raw = read_until_closed(fd, timeout);
  ::close(fd);
  return parse_answer(raw);
}

std::string post_request(const std::string& path, const std::string& body, const std::string& extra_headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: panel\r\nContent-Type: application/json\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// ---------------------------------------------------------------------------
// The panel's database, read as another program would while the panel runs.

struct Stored {
  std::string integrity;  // "ok" for a sound file
  int reports = -1;
};

Stored read_database(const fs::path& path) {
  Stored s;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return s;
  }
  sqlite3_busy_timeout(db, 5000);
  auto one = [&](const char* sql) -> std::string {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
  };
  s.integrity = one("PRAGMA integrity_check");
  const std::string n = one("SELECT COUNT(*) FROM scan_logs");
  s.reports = n.empty() ? -1 : std::stoi(n);
  sqlite3_close(db);
  return s;
}

// ---------------------------------------------------------------------------
// The moderator, asking for the list again and again while an attack runs.

class ModeratorProbe {
 public:
  explicit ModeratorProbe(const RunningPanel& panel) : panel_(panel) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto asked = Clock::now();
        const HttpReply r = http_request(panel_.port(), "GET", "/api/scans", "", panel_.token(), seconds(60));
        const long long took = ms_since(asked);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          latencies_.push_back(took);
          if (r.status != 200) ++failures_;
        }
        std::this_thread::sleep_for(milliseconds(40));
      }
    });
  }
  ~ModeratorProbe() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latencies_.size();
  }
  int failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }
  long long p99() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (latencies_.empty()) return -1;
    std::vector<long long> sorted = latencies_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  }

 private:
  const RunningPanel& panel_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<long long> latencies_;
  int failures_ = 0;
};

// A submission as the checker writes it, with n findings (about 230 bytes
// each) and the given host name written raw into the body.
std::string checker_body(const std::string& key, const std::string& hostname, int n) {
  std::string body = "{\"key\":\"" + key + "\",\"files_checked\":4821,\"deep_scan\":true,\"hostname\":\"" + hostname +
                     "\",\"device_ip\":\"192.168.1.23\",\"hwid\":\"5f1c2a9e-0b7d-4c6e-9a31-2f8e7d6c5b4a\","
                     "\"usernames\":[\"Steve\",\"Алекс\"],\"threats_count\":" +
                     std::to_string(n) + ",\"threats\":[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) body += ",";
    body += "{\"threat_name\":\"Wurst\",\"level\":\"critical\",\"path\":\"C:\\\\Users\\\\p\\\\AppData\\\\Roaming\\\\"
            ".minecraft\\\\mods\\\\cheat" +
            std::to_string(i) +
            ".jar\",\"match_type\":\"Содержимое JAR\",\"description\":\"Чит-клиент: найдены классы модулей\","
            "\"ban_days\":30}";
  }
  return body + "]}";
}

std::string consumed_key(const RunningPanel& panel) {
  const std::string key = panel.generate_key();
  EXPECT_EQ(panel.post("/api/keys/consume", "{\"key\":\"" + key + "\"}").status, 200);
  return key;
}

// A submission's answer: the status, and either the refusal's text or a new
// report's id (then one more report is expected in the database).
void expect_submission_answer(const RawAnswer& a, int status, const std::string& refusal, int& expected) {
  EXPECT_EQ(a.status_line, "HTTP/1.1 " + std::to_string(status) + " OK");
  if (refusal.empty()) {
    EXPECT_EQ(a.body.rfind("{\"ok\":true,\"log_id\":", 0), 0u) << a.body;
    ++expected;
  } else {
    EXPECT_EQ(a.body, refusal);
  }
}

using HostileFraming = TargetTest;
using HostileLoad = TargetTest;

// ---------------------------------------------------------------------------
// Framing: the request is exactly what its head announces, or it is refused.

TEST_P(HostileFraming, RequestsAreFramedExactlyOrRefused) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const auto port = panel->port();
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string body = "{\"key\":\"" + key + "\",\"usernames\":[],\"threats\":[{\"threat_name\":\"X\"}]}";
  const std::string head = "POST /api/scans/submit HTTP/1.1\r\nHost: panel\r\n";
  const std::string bad = detail("Некорректный запрос");

  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string body;  // "" when only its start is checked (a new report's id)
    int stored;        // reports added by the request
  };
  const Case kCases[] = {
      {"exact length", post_request("/api/scans/submit", body), "HTTP/1.1 200 OK", "", 1},
      {"bytes beyond the length are not the body",
       head + "Content-Length: " + std::to_string(body.size() - 2) + "\r\n\r\n" + body, "HTTP/1.1 400 OK",
       detail("Некорректный JSON в отчёте"), 0},
      {"negative length", head + "Content-Length: -5\r\n\r\n" + body, "HTTP/1.1 400 OK", bad, 0},
      {"length that is no number", head + "Content-Length: 12abc\r\n\r\n" + body, "HTTP/1.1 400 OK", bad, 0},
      {"length twice, same value",
       head + "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.1 400 OK", bad, 0},
      {"length twice, two values",
       head + "Content-Length: 5\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.1 400 OK", bad, 0},
      {"length as a list",
       head + "Content-Length: " + std::to_string(body.size()) + ", " + std::to_string(body.size()) + "\r\n\r\n" +
           body,
       "HTTP/1.1 400 OK", bad, 0},
      {"body without a length", head + "\r\n" + body, "HTTP/1.1 411 OK",
       detail("Нужен заголовок Content-Length"), 0},
      {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n" + [&] {
         char size[32];
         std::snprintf(size, sizeof size, "%zx\r\n", body.size());
         return std::string(size) + body + "\r\n0\r\n\r\n";
       }(),
       "HTTP/1.1 411 OK", detail("Нужен заголовок Content-Length"), 0},
      {"length and chunked together",
       head + "Content-Length: " + std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
       "HTTP/1.1 400 OK", bad, 0},
      {"over 8 MiB announced: refused before the body", head + "Content-Length: 8388609\r\n\r\n", "HTTP/1.1 413 OK",
       detail("Тело запроса больше 8 МиБ"), 0},
      {"header block over its cap", "GET /api/scans HTTP/1.1\r\nX-Filler: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 OK", detail("Заголовки запроса слишком велики"), 0},
      {"no header end at all", "GET /api/scans HTTP/1.1\r\nX-Filler: " + std::string(200000, 'a'),
       "HTTP/1.1 431 OK", detail("Заголовки запроса слишком велики"), 0},
      {"request line over its cap", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 OK",
       detail("Адрес запроса слишком длинный"), 0},
      {"request line without an end", "GET /" + std::string(100000, 'a'), "HTTP/1.1 414 OK",
       detail("Адрес запроса слишком длинный"), 0},
      {"request line without a version", "GET /anything\r\n\r\n", "HTTP/1.1 400 OK", bad, 0},
      {"not HTTP at all", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 OK", bad, 0},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 OK", "Not Found", 0},
      {"exact length again", post_request("/api/scans/submit", body), "HTTP/1.1 200 OK", "", 1},
  };
  int expected = read_database(db).reports;
  ASSERT_EQ(expected, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RawAnswer a = exchange(port, c.request);
    EXPECT_EQ(a.status_line, c.status_line);
    if (c.body.empty()) {
      EXPECT_EQ(a.body.rfind("{\"ok\":true,\"log_id\":", 0), 0u) << a.body;
    } else {
      EXPECT_EQ(a.body, c.body);
    }
    EXPECT_EQ(a.headers["content-length"], std::to_string(a.body.size()));
    EXPECT_EQ(a.headers["connection"], "close");
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(a.headers["x-frame-options"], "DENY");
    EXPECT_EQ(a.headers["referrer-policy"], "no-referrer");
    EXPECT_EQ(a.headers.count("access-control-allow-origin"), 0u);
    expected += c.stored;
    const Stored s = read_database(db);
    EXPECT_EQ(s.integrity, "ok");
    EXPECT_EQ(s.reports, expected);
  }
}

// A submission cut off by the client: a half-close or a reset in the middle
// of the body. Nothing is stored and nothing is acknowledged.
TEST_P(HostileFraming, CutUploadsAreNeitherStoredNorAcknowledged) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string full = post_request("/api/scans/submit", checker_body(key, "CUT-PC", 200));
  const size_t head_size = full.find("\r\n\r\n") + 4;

  struct Case {
    const char* name;
    size_t sent;  // bytes of the request sent before the cut
    bool reset;   // a reset rather than a half-close
  };
  const Case kCases[] = {
      {"half-close after the head", head_size, false},
      {"half-close in the middle of the body", head_size + (full.size() - head_size) / 2, false},
      {"half-close one byte short", full.size() - 1, false},
      {"reset in the middle of the body", head_size + (full.size() - head_size) / 2, true},
      {"reset one byte short", full.size() - 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_from(kAttacker, panel->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_bytes(fd, full.substr(0, c.sent)));
    if (c.reset) {
      std::this_thread::sleep_for(milliseconds(100));
      reset_connection(fd);
    } else {
      ::shutdown(fd, SHUT_WR);
      const RawAnswer a = parse_answer(read_until_closed(fd, seconds(15)));
      ::close(fd);
      EXPECT_NE(a.status_line, "HTTP/1.1 200 OK") << a.body;
      EXPECT_FALSE(contains(a.body, "\"ok\":true")) << a.body;
    }
    // The panel has had its chance to (wrongly) store the report.
    EXPECT_EQ(panel->get("/api/scans").status, 200);
    const Stored s = read_database(db);
    EXPECT_EQ(s.integrity, "ok");
    EXPECT_EQ(s.reports, 0);
  }
  // The whole request is stored.
  EXPECT_EQ(exchange(panel->port(), full).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(read_database(db).reports, 1);
}

// Reports that are not what they claim: arrays that are no arrays, broken
// text. Malformed arrays are refused whole; broken text is repaired, so that
// every answer of the panel stays valid UTF-8 JSON.
TEST_P(HostileFraming, MalformedReportsAreRefusedAndBrokenTextRepaired) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string k = "{\"key\":\"" + key + "\",";
  const std::string malformed = detail("Некорректный JSON в отчёте");

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;  // "" when it is a new report's id
  };
  const Case kCases[] = {
      {"threats is a string", k + R"("threats":"x"})", 400, malformed},
      {"threats is null", k + R"("threats":null})", 400, malformed},
      {"threats is an object", k + R"("threats":{}})", 400, malformed},
      {"threats is a number", k + R"("threats":5})", 400, malformed},
      {"threats never closes", k + R"("threats":[{"threat_name":"X"})", 400, malformed},
      {"threats with a missing comma", k + R"("threats":[{"a":1} {"b":2}]})", 400, malformed},
      {"usernames is a string", k + R"("usernames":"Steve","threats":[]})", 400, malformed},
      {"usernames never closes", k + R"("threats":[],"usernames":["Steve")", 400, malformed},
      {"no threats at all", k + R"("usernames":[]})", 400, detail("Неполное тело запроса (нет threats)")},
      {"raw control bytes from a checker that does not escape them",
       k + "\"usernames\":[\"Ste\x01ve\"],\"threats\":[{\"description\":\"line\nnext\ttab\"}]}", 200, ""},
      {"broken UTF-8 in the device fields",
       k + "\"hostname\":\"PC-\xC0\xAF\xFF\",\"hwid\":\"\xED\xA0\x80\",\"device_ip\":\"10.0.0.\xE2\x82\","
           "\"usernames\":[\"caf\xE9\"],\"threats\":[{\"path\":\"\xF8x\"}]}",
       200, ""},
  };
  int expected = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RawAnswer a = exchange(panel->port(), post_request("/api/scans/submit", c.body + std::string()));
    expect_submission_answer(a, c.status, c.answer, expected);
    EXPECT_EQ(read_database(db).reports, expected);
  }

  // Every answer that carries the stored reports is strict JSON, and the
  // texts read back as what was sent, repaired or escaped.
  const HttpReply list = panel->get("/api/scans");
  ASSERT_EQ(list.status, 200);
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(list.body)) << list.body;
  ASSERT_EQ(parsed["logs"].size(), 2u);
  const auto& broken = parsed["logs"][0];
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(broken["hostname"], "PC-" + fffd + fffd + fffd);
  EXPECT_EQ(broken["usernames"][0], "caf" + fffd);
  EXPECT_EQ(parsed["logs"][1]["usernames"][0], "Ste\x01ve");
  const HttpReply by_key = panel->get("/api/scans/by-key/" + key);
  nlohmann::json report;
  ASSERT_NO_THROW(report = nlohmann::json::parse(by_key.body)) << by_key.body;
  EXPECT_EQ(report["log"]["threats"][0]["path"], fffd + "x");
  EXPECT_EQ(report["log"]["threats_count"], 1);
}

// Bodies sent deflated, as the checker sends its report: one that inflates
// past the body's cap (a few kilobytes on the wire), a damaged stream and a
// coding the panel does not take are refused and store nothing; the report
// itself is stored whole.
TEST_P(HostileFraming, DeflatedBodiesAreReadWithinTheCap) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string report = test::deflate_zlib(checker_body(key, "DEFLATED-PC", 800));
  std::string damaged = report;
  damaged[damaged.size() / 2] ^= 0x55;
  const std::string deflate = "Content-Encoding: deflate\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string answer;  // "" when it is a new report's id
  };
  const Case kCases[] = {
      {"inflates past 8 MiB", post_request("/api/scans/submit", test::deflate_zlib(std::string(9u << 20, ' ')), deflate),
       413, detail("Тело запроса больше 8 МиБ")},
      {"a damaged stream", post_request("/api/scans/submit", damaged, deflate), 400,
       detail("Сжатое тело запроса повреждено: это не целый поток deflate (zlib)")},
      {"a coding the panel does not take", post_request("/api/scans/submit", report, "Content-Encoding: br\r\n"),
       415, detail("Панель принимает тело запроса без сжатия или со сжатием Content-Encoding: deflate")},
      {"the checker's report of 800 findings", post_request("/api/scans/submit", report, deflate), 200, ""},
  };
  int expected = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RawAnswer a = exchange(panel->port(), c.request);
    expect_submission_answer(a, c.status, c.answer, expected);
    const Stored stored = read_database(db);
    EXPECT_EQ(stored.integrity, "ok");
    EXPECT_EQ(stored.reports, expected);
  }
  const HttpReply by_key = panel->get("/api/scans/by-key/" + key);
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(by_key.body)) << by_key.body;
  EXPECT_EQ(parsed["log"]["hostname"], "DEFLATED-PC");
  EXPECT_EQ(parsed["log"]["threats_count"], 800);
  EXPECT_EQ(parsed["log"]["threats"][799]["path"], "C:\\Users\\p\\AppData\\Roaming\\.minecraft\\mods\\cheat799.jar");
}

// Limits a checker meets only when it misbehaves: more reports under one key
// than a check needs.
TEST_P(HostileFraming, ReportsPerKeyAreLimited) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string body = checker_body(key, "LIMIT-PC", 3);
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const HttpReply r = panel->post("/api/scans/submit", body);
    EXPECT_EQ(r.status, 200) << r.body;
  }
  for (int i = 6; i <= 7; ++i) {
    SCOPED_TRACE(i);
    const HttpReply r = panel->post("/api/scans/submit", body);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, detail("По этому ключу уже принято 5 отчётов; выдайте игроку новый ключ"));
  }
  EXPECT_EQ(read_database(db).reports, 5);
  // Another key is not affected.
  EXPECT_EQ(panel->post("/api/scans/submit", checker_body(consumed_key(*panel), "OTHER-PC", 1)).status, 200);
  EXPECT_EQ(read_database(db).reports, 6);
}

// ---------------------------------------------------------------------------
// Load: one client holding many connections does not silence the panel for
// the moderator. Native only: Wine's socket layer is not what is measured.

// Runs attack while the moderator asks for the list; the moderator's p99 and
// failures while it runs.
struct ProbeResult {
  long long p99 = -1;
  size_t requests = 0;
  int failures = 0;
};

template <class Attack>
ProbeResult moderator_during(const RunningPanel& panel, Attack attack) {
  ModeratorProbe probe(panel);
  attack();
  probe.stop();
  const ProbeResult r{probe.p99(), probe.count(), probe.failures()};
  // The figure for a person reading the run, and for the XML report.
  std::printf("    moderator's GET /api/scans during the attack: p99 %lld ms over %zu requests, %d failed\n", r.p99,
              r.requests, r.failures);
  ::testing::Test::RecordProperty("moderator_p99_ms", std::to_string(r.p99));
  return r;
}

TEST_P(HostileLoad, IdleConnectionsDoNotSilenceTheModerator) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  std::vector<int> idle;
  const auto opened = Clock::now();
  const ProbeResult r = moderator_during(*panel, [&] {
    for (int i = 0; i < 1000; ++i) {
      const int fd = connect_from(kAttacker, panel->port());
      if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(seconds(12));
  });
  EXPECT_GE(idle.size(), 900u);
  EXPECT_GE(r.requests, 20u);
  EXPECT_EQ(r.failures, 0);
  EXPECT_LT(r.p99, 500) << "moderator's p99 in ms";
  // Silent connections are closed after 10 s at the latest.
  int still_open = 0;
  for (const int fd : idle) {
    if (!closed_by_panel(fd, milliseconds(0))) ++still_open;
    ::close(fd);
  }
  EXPECT_EQ(still_open, 0) << "after " << ms_since(opened) << " ms";
}

TEST_P(HostileLoad, SlowlorisDoesNotSilenceTheModerator) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  std::vector<int> slow;
  int answered_ok = 0;
  const ProbeResult r = moderator_during(*panel, [&] {
    for (int i = 0; i < 400; ++i) {
      const int fd = connect_from(kAttacker, panel->port());
      if (fd >= 0) slow.push_back(fd);
    }
    // A header line that never ends, a byte per connection every 500 ms.
    const std::string head = "GET /api/scans HTTP/1.1\r\nHost: panel\r\nX-Slow: ";
    const auto start = Clock::now();
    for (size_t i = 0; Clock::now() - start < seconds(12); ++i) {
      const std::string byte(1, i < head.size() ? head[i] : 'a');
      for (const int fd : slow) ::send(fd, byte.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(milliseconds(500));
    }
  });
  EXPECT_GE(slow.size(), 380u);
  EXPECT_GE(r.requests, 20u);
  EXPECT_EQ(r.failures, 0);
  EXPECT_LT(r.p99, 500) << "moderator's p99 in ms";
  // A request head that takes longer than 10 s is not waited for: by now
  // every one has been closed, none answered with the list.
  int still_open = 0;
  for (const int fd : slow) {
    const std::string answer = read_until_closed(fd, milliseconds(20));
    if (answer.rfind("HTTP/1.1 200", 0) == 0) ++answered_ok;
    if (!closed_by_panel(fd, milliseconds(0)) && answer.empty()) ++still_open;
    ::close(fd);
  }
  EXPECT_EQ(answered_ok, 0);
  EXPECT_EQ(still_open, 0);
}

// One address cannot take every connection: past its share the panel closes
// what it accepts from that address, and other addresses are served.
TEST_P(HostileLoad, OneAddressHoldsAtMostItsShareOfConnections) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_from(kAttacker, panel->port());
    if (fd >= 0) held.push_back(fd);
  }
  std::this_thread::sleep_for(seconds(1));
  int open = 0;
  for (const int fd : held) {
    if (!closed_by_panel(fd, milliseconds(0))) ++open;
  }
  EXPECT_LE(open, 64);
  EXPECT_GE(open, 32);
  const HttpReply r = panel->get("/api/scans");
  EXPECT_EQ(r.status, 200) << r.error;
  for (const int fd : held) ::close(fd);
}

// Uploads that stall hold nothing for long and are never stored, while an
// honest checker on a slow link (800 findings at 20 KB/s, about ten seconds
// in all) is served, and so is the moderator.
TEST_P(HostileLoad, SlowUploadsAreServedAndStalledOnesDropped) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const fs::path db = panel_database(target());
  const std::string key = consumed_key(*panel);
  const std::string honest = post_request("/api/scans/submit", checker_body(key, "SLOW-LINK-PC", 800));
  ASSERT_GT(honest.size(), 180000u);

  // Stalled uploads: a head announcing a large report and the start of its
  // body, then silence.
  const std::string stalled_head = "POST /api/scans/submit HTTP/1.1\r\nHost: panel\r\nContent-Length: 8000000\r\n\r\n";
  std::vector<int> stalled;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_from(kAttacker, panel->port());
    if (fd < 0) continue;
    send_bytes(fd, stalled_head + checker_body(key, "STALLED", 20).substr(0, 1000));
    stalled.push_back(fd);
  }
  const auto started = Clock::now();
  std::string answer;
  const ProbeResult r = moderator_during(*panel, [&] {
    const int fd = connect_from(kModerator, panel->port());
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < honest.size(); at += 2000) {
      ASSERT_TRUE(send_bytes(fd, honest.substr(at, 2000))) << "at byte " << at;
      std::this_thread::sleep_for(milliseconds(100));
    }
    answer = read_until_closed(fd, seconds(20));
    ::close(fd);
  });
  EXPECT_GE(ms_since(started), 9000);
  const RawAnswer a = parse_answer(answer);
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << answer.substr(0, 300);
  EXPECT_EQ(r.failures, 0);
  EXPECT_LT(r.p99, 500) << "moderator's p99 in ms";

  // The stalled uploads are dropped without success and nothing of them is
  // stored: the first four after 10 s without progress; those that waited
  // for a turn either after 10 s of waiting or, if a turn came, after 10 s
  // more without progress.
  for (const int fd : stalled) {
    const auto left = std::chrono::duration_cast<milliseconds>(started + seconds(25) - Clock::now());
    const std::string rest = read_until_closed(fd, std::max(left, milliseconds(1)));
    EXPECT_EQ(rest.find("HTTP/1.1 200"), std::string::npos) << rest.substr(0, 200);
    EXPECT_TRUE(closed_by_panel(fd, milliseconds(0))) << "still open " << ms_since(started) << " ms after the start";
    ::close(fd);
  }
  const Stored s = read_database(db);
  EXPECT_EQ(s.integrity, "ok");
  EXPECT_EQ(s.reports, 1);
  const HttpReply report = panel->get("/api/scans/by-key/" + key);
  EXPECT_TRUE(contains(report.body, "\"threats_count\":800,")) << report.body.substr(0, 300);
  EXPECT_TRUE(contains(report.body, "\"hostname\":\"SLOW-LINK-PC\"")) << report.body.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Targets, HostileFraming, ::testing::Values("native", "windows"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });
INSTANTIATE_TEST_SUITE_P(Targets, HostileLoad, ::testing::Values("native"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace kestrel::e2e
