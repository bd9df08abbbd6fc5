// The console check as a player runs it: the key consumed at the panel named
// beside the executable, the scan, the report submitted under the key. Against
// the real panel of the same build on a free loopback port (under Wine, the
// Windows panel serves the Windows checker); the moderator's side is read
// back through the panel's API with the moderator's token.
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/panel_client.h"
#include "base/time.h"
#include "e2e/target.h"
#include "identity/device.h"
#include "panel/web_db.h"
#include "support/deflated.h"
#include "support/http_server.h"
#include "support/profile.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVerdictLine = "Модератору пришли результаты. Дождитесь вердикта\n";
constexpr const char* kUnreachable =
    "Ключ доступа: Не удалось связаться с сервером. Запустите панель: KestrelChecker.exe --web 8080\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// Keys written into the panel's database before the panel starts, by the
// panel's own code: state that the API alone cannot produce in a test's time.
std::vector<std::string> stored_keys(const Target& target, int count) {
  std::vector<std::string> keys;
  WebDb db(panel_database(target));
  if (!db.open()) {
    ADD_FAILURE() << "cannot open " << panel_database(target);
    return keys;
  }
  for (int i = 0; i < count; ++i) {
    std::string created, expires;
    keys.push_back(db.generate_key(created, expires));
    EXPECT_FALSE(keys.back().empty());
  }
  db.close();
  return keys;
}

// The moderator's view of the newest report under key ({"found":false}
// when there is none).
nlohmann::json report_under(const RunningPanel& panel, const std::string& key) {
  const HttpReply r = panel.get("/api/scans/by-key/" + key);
  EXPECT_EQ(r.status, 200) << r.error << r.body;
  return nlohmann::json::parse(r.body, nullptr, false);
}

class ConsoleCheck : public TargetTest {
 protected:
  // The folder a copy of the executable runs from, with its address files;
  // the build folder never gets one.
  test::TempDir exe_dir{"kestrel-e2e-exe"};

  void write_address_files(const std::string& address_txt, const std::string& panel_url = "") {
    test::write_file(exe_dir / "panel_address.txt", address_txt);
    std::error_code ec;
    fs::remove(exe_dir / "panel.url", ec);
    if (!panel_url.empty()) test::write_file(exe_dir / "panel.url", panel_url);
  }
  RunResult check(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--check"};
    all.insert(all.end(), args.begin(), args.end());
    return target().run_copy_in(exe_dir.path(), all);
  }
  std::string activity_log() const { return test::read_file(target().logs_dir() / "activity.log"); }

  // What this machine is, learned without the program: the computer name
  // and the installation id as the target's system reports them.
  struct Machine {
    std::string hostname;
    std::string hwid;
  };
  Machine machine() const {
    Machine m;
    if (target().name() == "native") {
      char name[256] = {};
      gethostname(name, sizeof name - 1);
      m.hostname = name;
      m.hwid = trim(test::read_file("/etc/machine-id"));
      return m;
    }
    // One Wine start for both: cmd's idea of the computer name, then the
    // registry value.
    const char* prefix = std::getenv("KESTREL_WINE_PREFIX");
    const RunResult r = run_process({"wine", "cmd", "/c", "echo", "%COMPUTERNAME%", "&", "reg", "query",
                                     "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"},
                                    {{"WINEPREFIX", prefix ? prefix : ""}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}});
    m.hostname = trim(r.out.substr(0, r.out.find('\n')));
    const size_t at = r.out.find("REG_SZ");
    if (at != std::string::npos) m.hwid = trim(r.out.substr(at + 6, r.out.find('\n', at) - at - 6));
    EXPECT_FALSE(m.hostname.empty()) << r.out << r.err;
    EXPECT_FALSE(m.hwid.empty()) << r.out << r.err;
    return m;
  }
};

TEST_P(ConsoleCheck, TheReportReachesTheModeratorUnderTheKey) {
  // Launcher files with account names in the profile the checker reads.
  test::TestProfile profile(target().home());
  profile.write("AppData/Roaming/.minecraft/launcher_accounts.json",
                R"({"accounts":{"a":{"minecraftProfile":{"id":"1","name":"FixtureSteve"},)"
                R"("username":"fixture@mail.example"}}})");
  profile.write("AppData/Roaming/.minecraft/logs/latest.log",
                "[10:00:00] [main/INFO]: Setting user: Fixture_Alex\r\n");
  profile.write("AppData/Roaming/.tlauncher/legacy/Minecraft/game/tlauncher_profiles.json",
                R"({"accounts":{"x":{"username":"TlFixture"}}})");
  profile.write("AppData/Roaming/.feather/cache/accounts.json", R"({"displayName":"CachedName"})");

  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string key = panel->generate_key();
  ASSERT_FALSE(key.empty());
  // Comments, blank lines, blanks, carriage returns, trailing slashes: both
  // requests must still reach their routes.
  write_address_files("# the moderator's panel\r\n\r\n   " + panel->base_url() + "///  \r\n# old: http://10.0.0.1\r\n");

  // The key as a player pastes it: lower case, blanks around (the panel
  // does not trim, so an untrimmed key would not be found).
  const RunResult r = check({" " + lower_case(key) + "\t", "--no-processes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kVerdictLine);
  EXPECT_TRUE(contains(r.err, "  5% Сканирование файлов и JAR...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "100% Сканирование завершено\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "Java процессы и память")) << r.err;

  const nlohmann::json answer = report_under(*panel, key);
  ASSERT_EQ(answer.value("found", false), true) << answer.dump();
  const nlohmann::json& log = answer.at("log");
  const Machine m = machine();
  EXPECT_EQ(log.at("key_code"), key);
  EXPECT_EQ(log.at("deep_scan"), false);
  EXPECT_GE(log.at("files_checked").get<int>(), 0);
  EXPECT_EQ(log.at("hostname"), m.hostname);
  EXPECT_EQ(log.at("device_ip"), get_device_ip()) << "both builds report the address this machine routes from";
  EXPECT_EQ(log.at("hwid"), m.hwid);
  EXPECT_EQ(log.at("usernames"), nlohmann::json::array({"Fixture_Alex", "FixtureSteve", "TlFixture"}));
  EXPECT_EQ(log.at("threats_count").get<size_t>(), log.at("threats").size());
  // The checker says how many it found; nothing was cut here.
  EXPECT_EQ(log.at("threats_found"), log.at("threats_count"));

  const std::string activity = activity_log();
  EXPECT_TRUE(contains(activity, "] submit: threats=")) << activity;
  EXPECT_TRUE(contains(activity, "] submit ok\n")) << activity;
  // The report went deflated, and the panel took it so.
  EXPECT_FALSE(contains(activity, "sending it plain")) << activity;

  // The same key again: refused by the panel before any scan.
  const RunResult again = check({key});
  EXPECT_EQ(again.exit_code, 4) << again.err;
  EXPECT_TRUE(contains(again.err, "Ключ доступа: Ключ уже использован\n")) << again.err;
  EXPECT_FALSE(contains(again.err, "Сканирование файлов")) << "no scan without an accepted key";
  EXPECT_EQ(again.out, "");
  const nlohmann::json list = nlohmann::json::parse(panel->get("/api/scans").body, nullptr, false);
  ASSERT_TRUE(list.contains("logs")) << list.dump();
  EXPECT_EQ(list.at("logs").size(), 1u);
}

TEST_P(ConsoleCheck, DeepScanWithProcesses) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string key = panel->generate_key();
  write_address_files(panel->base_url() + "\n");
  const RunResult r = check({"--deep", key});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, " 65% Java процессы и память...\n")) << r.err;
  const nlohmann::json answer = report_under(*panel, key);
  ASSERT_EQ(answer.value("found", false), true) << answer.dump();
  EXPECT_EQ(answer.at("log").at("deep_scan"), true);
}

TEST_P(ConsoleCheck, RefusedKeysAndUnreachablePanel) {
  // A key whose 900 seconds are over.
  const std::vector<std::string> prepared = stored_keys(target(), 1);
  ASSERT_EQ(prepared.size(), 1u);
  const std::string expired = prepared[0];
  exec_sql(panel_database(target()),
           "UPDATE access_keys SET expires_at = '2020-01-01T00:00:00Z' WHERE key_code = '" + expired + "'");

  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string used = panel->generate_key();
  ASSERT_EQ(panel->post("/api/keys/consume", "{\"key\":\"" + used + "\"}").status, 200);
  const std::string url = panel->base_url();

  struct Case {
    const char* name;
    std::string address_txt;
    std::string panel_url;  // "": no such file
    std::string key;
    std::string refusal;
  };
  // A used key is refused with its own reason only at the consume route of
  // the panel: the address cases show that the address was read right.
  const Case kCases[] = {
      {"a used key", url + "\n", "", used, "Ключ уже использован"},
      {"an expired key", url, "", expired, "Срок действия ключа истёк"},
      {"an unknown key", url, "", "KC-0000-0000-0000", "Ключ не найден"},
      {"comments, blanks and carriage returns", "# panel\r\n\r\n \t" + url + " \t\r\n# http://10.0.0.1:8080\r\n", "",
       used, "Ключ уже использован"},
      {"trailing slashes", url + "///\n", "", used, "Ключ уже использован"},
      {"only comments: the second file", "# no address here\r\n\r\n", "\r\n" + url + "/\r\n", used,
       "Ключ уже использован"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_address_files(c.address_txt, c.panel_url);
    const RunResult r = check({c.key});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "Ключ доступа: " + c.refusal + "\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "Сканирование файлов")) << "no scan without an accepted key";
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(panel->get("/api/scans").body, "{\"logs\":[]}");

  // The same address once the panel has stopped.
  panel.reset();
  write_address_files(url + "\n");
  const RunResult down = check({used});
  EXPECT_EQ(down.exit_code, 5) << down.err;
  EXPECT_TRUE(contains(down.err, kUnreachable)) << down.err;
  EXPECT_EQ(down.out, "");
}

TEST_P(ConsoleCheck, ReportsThePanelDoesNotAccept) {
  // Two keys the panel will not store a report under, each for a reason of
  // its own: one reads as consumed a day ago the moment it is consumed (the
  // panel's 24 hours are over when the report arrives), the other's reports
  // are refused by the database as a full disk would refuse them.
  const std::vector<std::string> keys = stored_keys(target(), 2);
  ASSERT_EQ(keys.size(), 2u);
  exec_sql(panel_database(target()),
           "CREATE TRIGGER consumed_long_ago AFTER UPDATE OF consumed ON access_keys WHEN NEW.key_code = '" + keys[0] +
               "' BEGIN UPDATE access_keys SET used_at = '2020-01-01T00:00:00Z' WHERE id = NEW.id; END;"
               "CREATE TRIGGER disk_full BEFORE INSERT ON scan_logs WHEN NEW.key_code = '" + keys[1] +
               "' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  write_address_files(panel->base_url());

  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string log_line;
  };
  const Case kCases[] = {
      {"key consumed too long ago", keys[0], "Сначала активируйте ключ в чекере",
       "] submit failed: HTTP 400 Сначала активируйте ключ в чекере\n"},
      {"report not stored", keys[1], "Не удалось сохранить отчёт", "] submit failed: HTTP 500 Не удалось сохранить отчёт\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = check({c.key, "--no-processes"});
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_TRUE(contains(r.err, "100% Сканирование завершено\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Отправка результата: " + c.message + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string activity = activity_log();
    EXPECT_TRUE(contains(activity, c.log_line)) << activity;
    EXPECT_EQ(report_under(*panel, c.key).dump(), "{\"found\":false}");
  }
}

// The panel stops between the key and the report: the check says the report
// did not arrive and exits with 6, the report waits in the data folder, and
// a rerun with the same key once the panel is back delivers it, without a
// scan and without consuming the key again.
TEST_P(ConsoleCheck, UndeliveredReportIsSentByARerun) {
  const fs::path unsent = target().home() / ".kestrelchecker" / "unsent";
  std::error_code ec;
  fs::remove_all(unsent, ec);
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string key = panel->generate_key();
  // In front of the panel: the key goes through, then the panel is stopped.
  test::TestHttpServer front([&panel](const test::HttpRequest& r) {
    if (r.target != "/api/keys/consume" || panel == nullptr) return test::HttpReply{0, "", "", true};
    const HttpReply answer = panel->post(r.target, r.body);
    panel.reset();
    return test::HttpReply{static_cast<int>(answer.status), answer.body};
  });
  write_address_files(front.base_url() + "\n");

  const RunResult failed = check({key, "--no-processes"});
  EXPECT_EQ(failed.exit_code, 6) << failed.err;
  EXPECT_TRUE(contains(failed.err, "100% Сканирование завершено\n")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "Отправка результата: Не удалось отправить результат на панель\n")) << failed.err;
  EXPECT_TRUE(contains(failed.err, "Не удалось отправить результаты модератору. Отчёт сохранён")) << failed.err;
  EXPECT_EQ(failed.out, "") << "no word of a delivery that did not happen";
  EXPECT_EQ(panel, nullptr);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(unsent, ec)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u) << failed.err;
  const std::string report = test::read_file(kept[0]);
  EXPECT_TRUE(contains(report, "{\"key\":\"" + key + "\",")) << report.substr(0, 100);
  EXPECT_TRUE(contains(report, "],\"coverage\":[{\"phase\":\"locations\"")) << "the kept report carries what the scan covered";
  const std::string activity = activity_log();
  EXPECT_TRUE(contains(activity, "] submit retry 3 of 3 in 2000 ms\n")) << activity;

  // The panel back on another port; the same key again.
  panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  write_address_files(panel->base_url() + "\n");
  const RunResult again = check({key});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, kVerdictLine);
  EXPECT_TRUE(contains(again.err, "повторная отправка без нового сканирования")) << again.err;
  EXPECT_FALSE(contains(again.err, "Сканирование файлов")) << again.err;
  const nlohmann::json answer = report_under(*panel, key);
  ASSERT_EQ(answer.value("found", false), true) << answer.dump();
  EXPECT_EQ(answer.at("log").at("key_code"), key);
  EXPECT_FALSE(fs::exists(kept[0])) << "delivered, so no longer kept";

  // Delivered once: the key is used, as after any check.
  const RunResult third = check({key});
  EXPECT_EQ(third.exit_code, 4) << third.err;
  EXPECT_TRUE(contains(third.err, "Ключ доступа: Ключ уже использован\n")) << third.err;
}

// What the checker sends besides its findings: one coverage entry per
// source, in scan order, and the time of each finding's evidence. A panel
// that stores the threats as sent shows the times under the key.
TEST_P(ConsoleCheck, SubmissionCarriesCoverageAndEvidenceTimes) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string generated = format_utc_timestamp(std::time(nullptr));
  const std::string key = panel->generate_key();
  ASSERT_FALSE(key.empty());
  // Made after the key: a cheat's name on a file that is no archive at all.
  test::TestProfile profile(target().home());
  profile.write("AppData/Roaming/.minecraft/mods/wurst.jar", "not an archive");
  // In front of the panel: everything passes (a deflated report inflated), the
  // report is kept here too.
  test::TestHttpServer front([&panel](const test::HttpRequest& r) {
    const HttpReply answer = panel->post(r.target, test::report_sent(r));
    return test::HttpReply{static_cast<int>(answer.status), answer.body};
  });
  write_address_files(front.base_url() + "\n");

  const RunResult r = check({key, "--no-processes"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string body;
  for (const test::HttpRequest& request : front.requests()) {
    if (request.target == "/api/scans/submit") body = test::report_sent(request);
  }
  const nlohmann::json sent = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(sent.contains("coverage")) << body.substr(0, 300);
  const nlohmann::json& coverage = sent.at("coverage");
  std::vector<std::string> keys;
  std::map<std::string, nlohmann::json> by_key;
  for (const nlohmann::json& entry : coverage) {
    keys.push_back(entry.at("phase"));
    by_key[keys.back()] = entry;
    SCOPED_TRACE(entry.dump());
    EXPECT_TRUE(entry.at("ms").is_number_integer());
    EXPECT_GE(entry.at("ms").get<std::int64_t>(), 0);
    for (const auto& [name, count] : entry.at("counts").items()) EXPECT_TRUE(count.is_number_unsigned()) << name;
    EXPECT_EQ(entry.at("status") == "complete", entry.at("reason") == "");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"locations", "files", "java_processes", "registry", "bat_files", "browser",
                                            "anti_forensics", "prefetch", "shellbag", "jumplist", "recent",
                                            "recycle_bin", "usb", "minecraft", "system", "usn_journal"}));
  EXPECT_EQ(by_key["java_processes"].at("status"), "skipped");
  EXPECT_EQ(by_key["java_processes"].at("reason"), "отключено в настройках");
  EXPECT_GE(by_key["locations"].at("counts").at("found").get<int>(), 1);
  const nlohmann::json& files = by_key["files"];
  EXPECT_GE(files.at("counts").at("files_walked").get<int>(), 1);
  EXPECT_GE(files.at("counts").at("archives_unreadable").get<int>(), 1);
  ASSERT_TRUE(files.contains("paths")) << files.dump();
  EXPECT_TRUE(contains(files.at("paths").dump(), "wurst.jar")) << files.dump();
  for (const char* windows_source : {"usn_journal", "prefetch"}) {
    SCOPED_TRACE(windows_source);
    const nlohmann::json& entry = by_key[windows_source];
    EXPECT_NE(entry.at("status"), "complete") << entry.dump();
    EXPECT_NE(entry.at("reason"), "") << entry.dump();
    if (target().name() == "native") {
      EXPECT_EQ(entry.at("status"), "not_available");
      EXPECT_EQ(entry.at("reason"), "только в Windows");
    }
  }

  // The file's finding carries its last change, after the key was made;
  // the panel keeps it with the finding.
  const auto wurst_at = [](const nlohmann::json& threats) {
    for (const nlohmann::json& t : threats) {
      if (contains(t.value("path", ""), "wurst.jar")) return t.value("at", std::string("(none)"));
    }
    return std::string("(no finding)");
  };
  const std::string sent_at = wurst_at(sent.at("threats"));
  EXPECT_EQ(sent_at.size(), 20u) << sent_at;
  EXPECT_GE(sent_at, generated);
  const nlohmann::json answer = report_under(*panel, key);
  ASSERT_EQ(answer.value("found", false), true) << answer.dump();
  EXPECT_EQ(wurst_at(answer.at("log").at("threats")), sent_at);
  EXPECT_TRUE(contains(activity_log(), "] coverage usn_journal: ")) << "each entry is logged";
}

TEST_P(ConsoleCheck, Usage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case kCases[] = {
      {{"--deep"}, "--check KEY [--deep] [--no-processes]"},
      {{"K", "--fast"}, "--check KEY [--deep] [--no-processes]"},
      {{"K", "L"}, "--check KEY [--deep] [--no-processes]"},
      {{" \t"}, "Введите ключ доступа\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = check(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

KESTREL_E2E_ON_BOTH_TARGETS(ConsoleCheck);

}  // namespace
}  // namespace kestrel::e2e
