// The console check as a player runs it: the key consumed at the panel named
// beside the executable, the scan, the report submitted under the key.
// Against a stand-in panel on a loopback port that keeps what it is sent.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "e2e/target.h"
#include "identity/device.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Accepts each known key once, refuses the rest with the panel's texts, and
// stores every submitted body.
class StandInPanel {
 public:
  std::string url() const { return server_.base_url(); }
  void add_key(const std::string& key, bool expired = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[key] = expired ? State::expired : State::fresh;
  }
  void refuse_submissions(const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    submit_refusal_ = detail;
  }
  std::vector<std::string> submissions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return submissions_;
  }
  std::vector<std::string> consumed_bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return consumed_;
  }

 private:
  enum class State { fresh, used, expired };

  static HttpReply refuse(const std::string& detail) {
    return HttpReply{400, nlohmann::json{{"detail", detail}}.dump()};
  }

  HttpReply handle(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.method != "POST") return HttpReply{404, "Not Found", "text/plain"};
    if (request.target == "/api/keys/consume") {
      consumed_.push_back(request.body);
      const std::string key = nlohmann::json::parse(request.body).at("key");
      const auto it = keys_.find(key);
      if (it == keys_.end()) return refuse("Ключ не найден");
      if (it->second == State::used) return refuse("Ключ уже использован");
      if (it->second == State::expired) return refuse("Срок действия ключа истёк");
      it->second = State::used;
      return HttpReply{200, nlohmann::json{{"ok", true}, {"key", key}}.dump()};
    }
    if (request.target == "/api/scans/submit") {
      submissions_.push_back(request.body);
      if (!submit_refusal_.empty()) return refuse(submit_refusal_);
      return HttpReply{200, R"({"ok":true,"log_id":1})"};
    }
    return HttpReply{404, "Not Found", "text/plain"};
  }

  mutable std::mutex mutex_;
  std::map<std::string, State> keys_;
  std::string submit_refusal_;
  std::vector<std::string> submissions_;
  std::vector<std::string> consumed_;
  test::TestHttpServer server_{[this](const HttpRequest& r) { return handle(r); }};
};

// Launcher files in the target's profile, removed afterwards.
class AccountFixture {
 public:
  explicit AccountFixture(const fs::path& home) : root_(home / "AppData" / "Roaming" / ".minecraft") {
    fs::remove_all(root_);
    test::write_file(root_ / "launcher_accounts.json",
                     R"({"accounts":{"a":{"minecraftProfile":{"id":"1","name":"FixtureSteve"},)"
                     R"("username":"fixture@mail.example"}}})");
    test::write_file(root_ / "logs" / "latest.log", "[10:00:00] [main/INFO]: Setting user: Fixture_Alex\n");
  }
  ~AccountFixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

class ConsoleCheck : public TargetTest {
 protected:
  // The folder the executable runs from, with its panel address file.
  test::TempDir exe_dir{"kestrel-e2e-exe"};

  void write_address_file(const std::string& text) { test::write_file(exe_dir / "panel_address.txt", text); }
  RunResult check(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--check"};
    all.insert(all.end(), args.begin(), args.end());
    return target().run_copy_in(exe_dir.path(), all);
  }

  // What the report must say about this machine.
  std::string expected_hostname() const {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string host = name;
    if (target().name() == "native") return host;
    // Windows knows the computer by the host name's first label, upper-cased.
    return upper(host.substr(0, host.find('.')));
  }
  std::string expected_hwid() const {
    if (target().name() == "native") return trim(test::read_file("/etc/machine-id"));
    const RunResult r = run_process({"wine", "reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v",
                                     "MachineGuid"},
                                    {{"WINEPREFIX", std::getenv("KESTREL_WINE_PREFIX")}, {"WINEDEBUG", "-all"},
                                     {"DISPLAY", ""}});
    const size_t at = r.out.find("REG_SZ");
    return at == std::string::npos ? "" : trim(r.out.substr(at + 6));
  }
};

TEST_P(ConsoleCheck, ConsumesScansAndSubmitsUnderTheKey) {
  StandInPanel panel;
  panel.add_key("AB12CD34");
  AccountFixture accounts(target().home());
  // Comments, blank lines, blanks, carriage returns, trailing slashes.
  write_address_file("# the moderator's panel\r\n\r\n   " + panel.url() + "///  \r\n# old: http://10.0.0.1\r\n");

  const RunResult r = check({" ab12cd34\t", "--no-processes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Модератору пришли результаты. Дождитесь вердикта\n");
  EXPECT_TRUE(contains(r.err, "  5% Сканирование файлов и JAR...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "100% Сканирование завершено\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "Java процессы и память")) << r.err;

  // The key went to the panel as the window sends it: trimmed, upper-cased.
  ASSERT_EQ(panel.consumed_bodies(), std::vector<std::string>{R"({"key":"AB12CD34"})"});
  const auto submissions = panel.submissions();
  ASSERT_EQ(submissions.size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(submissions[0]);
  EXPECT_EQ(report.at("key"), "AB12CD34");
  EXPECT_EQ(report.at("deep_scan"), false);
  EXPECT_GE(report.at("files_checked").get<int>(), 0);
  EXPECT_EQ(report.at("hostname"), expected_hostname());
  EXPECT_EQ(report.at("device_ip"), get_device_ip()) << "both builds report the same address";
  EXPECT_EQ(report.at("hwid"), expected_hwid());
  EXPECT_FALSE(report.at("hwid").get<std::string>().empty());
  EXPECT_EQ(report.at("usernames"), nlohmann::json::array({"Fixture_Alex", "FixtureSteve"}));
  EXPECT_EQ(report.at("threats_count").get<size_t>(), report.at("threats").size());

  const std::string log = test::read_file(target().logs_dir() / "activity.log");
  EXPECT_TRUE(contains(log, "] submit: threats=")) << log;
  EXPECT_TRUE(contains(log, "] submit ok\n")) << log;
}

TEST_P(ConsoleCheck, DeepScanWithProcesses) {
  StandInPanel panel;
  panel.add_key("DEEP1");
  write_address_file(panel.url() + "\n");
  const RunResult r = check({"--deep", "deep1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, " 65% Java процессы и память...\n")) << r.err;
  ASSERT_EQ(panel.submissions().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(panel.submissions()[0]).at("deep_scan"), true);
}

TEST_P(ConsoleCheck, RefusedKeysAndUnreachablePanel) {
  StandInPanel panel;
  panel.add_key("USED1");
  panel.add_key("OLD1", true);
  write_address_file(panel.url());
  ASSERT_EQ(check({"USED1", "--no-processes"}).exit_code, 0);

  struct Case {
    const char* name;
    std::string key;
    std::string address;
    int exit_code;
    const char* message;
  };
  const std::string down = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  const Case kCases[] = {
      {"same key again", "USED1", panel.url(), 4, "Ключ доступа: Ключ уже использован\n"},
      {"expired key", "OLD1", panel.url(), 4, "Ключ доступа: Срок действия ключа истёк\n"},
      {"unknown key", "NOPE", panel.url(), 4, "Ключ доступа: Ключ не найден\n"},
      {"panel down", "USED1", down, 5,
       "Ключ доступа: Не удалось связаться с сервером. Запустите панель: KestrelChecker.exe --web 8080\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_address_file(c.address + "\n");
    const RunResult r = check({c.key});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "Сканирование файлов")) << "no scan without an accepted key";
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(panel.submissions().size(), 1u);
}

TEST_P(ConsoleCheck, RefusedSubmission) {
  StandInPanel panel;
  panel.add_key("K1");
  panel.refuse_submissions("Сначала активируйте ключ в чекере");
  write_address_file(panel.url());
  const RunResult r = check({"K1", "--no-processes"});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_TRUE(contains(r.err, "Отправка результата: Сначала активируйте ключ в чекере\n")) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string log = test::read_file(target().logs_dir() / "activity.log");
  EXPECT_TRUE(contains(log, "] submit failed: HTTP 400 Сначала активируйте ключ в чекере\n")) << log;
}

TEST_P(ConsoleCheck, Usage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--deep"}, {"K", "--fast"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = check(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "--check KEY [--deep] [--no-processes]")) << r.err;
  }
}

KESTREL_E2E_ON_BOTH_TARGETS(ConsoleCheck);

}  // namespace
}  // namespace kestrel::e2e
