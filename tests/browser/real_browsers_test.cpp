// Browser histories written by the browsers themselves: headless Chromium
// and Firefox ESR visit pages served on loopback whose titles hold the
// keywords, writing a real History and a real places.sqlite into the
// profile a scan reads. The scan runs while the browsers still run (their
// databases open, Firefox's newest visits possibly still in its -wal file):
// in process, and through both executables' command-line scan.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/json.h"
#include "e2e/target.h"
#include "support/profile.h"
#include "support/temp_dir.h"
#include "traces/browser_history.h"

extern char** environ;

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Page {
  const char* path;
  const char* title;
  const char* next;  // the page the browser goes on to by itself
};

// Two walks through the pages, one per browser. Both end on /shared, which
// is therefore reported once, under Chrome (read first).
const Page kPages[] = {
    {"/c/start", "Wurst Client — скачать", "/funpay/orders/c"},
    {"/funpay/orders/c", "мои покупки", "/shared"},
    {"/f/start", "LiquidBounce b73", "/funpay/f"},
    {"/funpay/f", "FunPay — мои продажи", "/shared"},
    {"/shared", "Meteor Client", "/end"},
    {"/end", "the end", nullptr},
};

// A small HTTP server on a free loopback port, one request per connection,
// each connection on a thread of its own: browsers open connections ahead
// of need and may leave them idle.
class PageServer {
 public:
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 16) != 0) return;
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : clients_) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool ok() const { return port_ != 0; }

 private:
  void serve() {
    while (!stop_) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stop_) return;
        continue;
      }
      timeval timeout{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      clients_.emplace_back([client] { answer(client); });
    }
  }

  static void answer(int client) {
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    const std::string path = first_space == std::string::npos || second_space == std::string::npos
                                 ? std::string()
                                 : request.substr(first_space + 1, second_space - first_space - 1);
    std::string body;
    std::string status = "404 Not Found";
    for (const Page& page : kPages) {
      if (path != page.path) continue;
      status = "200 OK";
      body = std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + page.title +
             "</title></head><body><p>" + page.title + "</p>";
      if (page.next) {
        body += std::string("<script>setTimeout(function(){location.href='") + page.next + "';},400);</script>";
      }
      body += "</body></html>";
    }
    const std::string response = "HTTP/1.1 " + status +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    send(client, response.data(), response.size(), MSG_NOSIGNAL);
    close(client);
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;  // touched by the accepting thread only, then joined
};

// A browser started in a process group of its own, stopped (SIGTERM, then
// SIGKILL) with the whole group.
class Browser {
 public:
  explicit Browser(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Browser() { stop(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    // Helper processes still in the group go with it.
    kill(-pid_, SIGKILL);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

std::unique_ptr<Browser> start_chromium(const fs::path& user_data_dir, const std::string& url) {
  fs::create_directories(user_data_dir);
  return std::make_unique<Browser>(std::vector<std::string>{
      "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + user_data_dir.string(), url});
}

std::unique_ptr<Browser> start_firefox(const fs::path& profile_dir, const std::string& url) {
  fs::create_directories(profile_dir);
  // Quiet on a closed network: no updates, telemetry, safe browsing lists or
  // connectivity probes.
  test::write_file(profile_dir / "user.js",
                   "user_pref(\"app.update.enabled\", false);\n"
                   "user_pref(\"app.update.auto\", false);\n"
                   "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                   "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                   "user_pref(\"datareporting.healthreport.uploadEnabled\", false);\n"
                   "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                   "user_pref(\"network.captive-portal-service.enabled\", false);\n"
                   "user_pref(\"network.connectivity-service.enabled\", false);\n"
                   "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
                   "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
                   "user_pref(\"browser.safebrowsing.downloads.enabled\", false);\n"
                   "user_pref(\"extensions.update.enabled\", false);\n"
                   "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                   "user_pref(\"network.dns.disablePrefetch\", true);\n"
                   "user_pref(\"network.prefetch-next\", false);\n");
  return std::make_unique<Browser>(std::vector<std::string>{
      "firefox-esr", "--headless", "--no-remote", "--profile", profile_dir.string(), url});
}

// The URLs a browser's database holds, read from a copy (with its -wal) so
// the running browser is not disturbed.
std::set<std::string> urls_in(const fs::path& db, const char* sql) {
  std::set<std::string> urls;
  std::error_code ec;
  if (!fs::exists(db, ec)) return urls;
  test::TempDir dir("kestrel-peek");
  const fs::path copy = dir / "copy.sqlite";
  fs::copy_file(db, copy, ec);
  if (ec) return urls;
  fs::path wal = db;
  wal += "-wal";
  fs::path copy_wal = copy;
  copy_wal += "-wal";
  if (fs::exists(wal, ec)) fs::copy_file(wal, copy_wal, ec);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (const unsigned char* t = sqlite3_column_text(stmt, 0)) urls.insert(reinterpret_cast<const char*>(t));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return urls;
}

// Waits until the database names every wanted URL (Chromium commits its
// history about every ten seconds).
bool wait_for_urls(const fs::path& db, const char* sql, const std::vector<std::string>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::set<std::string> have = urls_in(db, sql);
    bool all = true;
    for (const auto& w : wanted) all = all && have.count(w) > 0;
    if (all) return true;
    std::this_thread::sleep_for(1s);
  }
  return false;
}

constexpr char kChromiumUrls[] = "SELECT url FROM urls";
constexpr char kFirefoxUrls[] =
    "SELECT p.url FROM moz_places p JOIN moz_historyvisits h ON p.id = h.place_id";

// Both browsers, writing into the application data folders of `home` (the
// layout the scanner reads), having visited every page.
struct RunningBrowsers {
  std::unique_ptr<Browser> chromium;
  std::unique_ptr<Browser> firefox;
  fs::path chromium_data;   // User Data
  fs::path firefox_profile;
  void stop() {
    if (chromium) chromium->stop();
    if (firefox) firefox->stop();
  }
};

void start_browsers(const fs::path& home, const PageServer& server, RunningBrowsers& out) {
  out.chromium_data = home / "AppData" / "Local" / "Google" / "Chrome" / "User Data";
  out.firefox_profile = home / "AppData" / "Roaming" / "Mozilla" / "Firefox" / "Profiles" / "kestrel.default";
  out.chromium = start_chromium(out.chromium_data, server.url("/c/start"));
  out.firefox = start_firefox(out.firefox_profile, server.url("/f/start"));
  ASSERT_TRUE(out.chromium->started()) << "chromium is needed: scripts/bootstrap.sh installs it";
  ASSERT_TRUE(out.firefox->started()) << "firefox-esr is needed: scripts/bootstrap.sh installs it";
  ASSERT_TRUE(wait_for_urls(out.chromium_data / "Default" / "History", kChromiumUrls,
                            {server.url("/c/start"), server.url("/funpay/orders/c"), server.url("/shared")}))
      << "Chromium did not record the visits";
  ASSERT_TRUE(wait_for_urls(out.firefox_profile / "places.sqlite", kFirefoxUrls,
                            {server.url("/f/start"), server.url("/funpay/f"), server.url("/shared")}))
      << "Firefox did not record the visits";
}

struct Expected {
  std::string threat_name;
  std::string level;
  std::string path;
  std::string match_type;
  std::string description;
};

// Newest first per database; Chrome before Firefox; /shared once.
std::vector<Expected> expected_findings(const PageServer& s) {
  return {
      {"Подозрительная загрузка", "medium", s.url("/shared"), "Браузер (Chrome)", "История: «meteor» — Meteor Client"},
      {"FunPay (торговля)", "high", s.url("/funpay/orders/c"), "Браузер (Chrome)",
       "История: «FunPay: покупки» — мои покупки"},
      {"Подозрительная загрузка", "medium", s.url("/c/start"), "Браузер (Chrome)",
       "История: «wurst» — Wurst Client — скачать"},
      {"FunPay (торговля)", "high", s.url("/funpay/f"), "Браузер (Firefox)",
       "История: «FunPay: продажи» — FunPay — мои продажи"},
      {"Подозрительная загрузка", "medium", s.url("/f/start"), "Браузер (Firefox)",
       "История: «liquidbounce» — LiquidBounce b73"},
  };
}

TEST(RealBrowserHistory, ScanReadsBothBrowsersWhileTheyRun) {
  PageServer server;
  ASSERT_TRUE(server.ok());
  test::TestProfile profile;
  RunningBrowsers browsers;
  start_browsers(profile.home(), server, browsers);
  if (HasFatalFailure()) return;

  const auto check = [&](const std::vector<ScanHit>& hits) {
    const auto expected = expected_findings(server);
    ASSERT_EQ(hits.size(), expected.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      SCOPED_TRACE(hits[i].path);
      EXPECT_EQ(hits[i].threat_name, expected[i].threat_name);
      EXPECT_EQ(level_text(hits[i].level), expected[i].level);
      EXPECT_EQ(hits[i].path, expected[i].path);
      EXPECT_EQ(hits[i].match_type, expected[i].match_type);
      EXPECT_EQ(hits[i].description, expected[i].description);
    }
  };
  {
    SCOPED_TRACE("while the browsers run");
    check(scan_browser_history(14));
  }
  browsers.stop();
  {
    SCOPED_TRACE("after they closed");
    check(scan_browser_history(14));
  }
  // The profile's own folders are removed with it (User Data, Profiles).
  std::error_code ec;
  fs::remove_all(profile.home() / "AppData", ec);
}

// The same through the program as a user runs it: the command-line scan
// of each build, with the browsers writing into that build's profile.
class RealBrowserHistoryReport : public e2e::TargetTest {};

TEST_P(RealBrowserHistoryReport, CliReportListsTheVisits) {
  PageServer server;
  ASSERT_TRUE(server.ok());
  const fs::path home = target().home();
  RunningBrowsers browsers;
  struct Cleanup {
    fs::path home;
    RunningBrowsers* browsers;
    ~Cleanup() {
      browsers->stop();
      std::error_code ec;
      fs::remove_all(home / "AppData" / "Local" / "Google", ec);
      fs::remove_all(home / "AppData" / "Roaming" / "Mozilla", ec);
    }
  } cleanup{home, &browsers};
  start_browsers(home, server, browsers);
  if (HasFatalFailure()) return;

  test::TempDir out("kestrel-report");
  const fs::path report_path = out / "report.json";
  const e2e::RunResult r = target().run({"--cli", target().arg_path(report_path)}, std::chrono::seconds(600));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string report = test::read_file(report_path);
  for (const Expected& e : expected_findings(server)) {
    const std::string line = "{\"threat_name\":\"" + json_escape(e.threat_name) + "\",\"level\":\"" + e.level +
                             "\",\"path\":\"" + json_escape(e.path) + "\",\"match_type\":\"" +
                             json_escape(e.match_type) + "\",\"description\":\"" + json_escape(e.description) +
                             "\"}";
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  // The shared page once, under Chrome.
  const std::string shared = "\"path\":\"" + server.url("/shared") + "\"";
  EXPECT_EQ(report.find(shared), report.rfind(shared));
}

KESTREL_E2E_ON_BOTH_TARGETS(RealBrowserHistoryReport);

}  // namespace
}  // namespace kestrel
