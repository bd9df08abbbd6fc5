// Scan submission: the payload byte for byte, the choice of findings under
// the cap, and the exchange with a panel on a loopback port.
#include "client/submit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/activity_log.h"
#include "base/data_paths.h"
#include "support/deflated.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::TestHttpServer;

// Builds a ScanHit from plain values. The level is cast from an int so that a value outside the
// named levels, such as 7, can be tested; `ban_days` is absent unless given.
ScanHit hit(std::string name, int level, std::string path, std::string type, std::string description,
            std::optional<std::int32_t> ban_days = std::nullopt) {
  return ScanHit{std::move(name), static_cast<ThreatLevel>(level), std::move(path), std::move(type),
                 std::move(description), ban_days};
}

// Pointers into `hits`, valid only while that vector lives and is not resized.
std::vector<const ScanHit*> all(const std::vector<ScanHit>& hits) {
  std::vector<const ScanHit*> out;
  for (const auto& h : hits) out.push_back(&h);
  return out;
}

TEST(SubmissionPayload, ByteForByte) {
  // A quote in the hostname and braces and a backslash in the hwid check that device fields are
  // escaped like everything else.
  const DeviceIdentity device{"DESK\"TOP", "192.168.1.5", "{a-b}\\c"};
  struct Case {
    const char* name;
    std::vector<ScanHit> hits;
    std::vector<std::string> usernames;
    const char* expected;
  };
  const Case kCases[] = {
      {"nothing found, no names", {}, {},
       R"({"key":"KEY\"1","files_checked":42,"deep_scan":true,"hostname":"DESK\"TOP","device_ip":"192.168.1.5",)"
       R"("hwid":"{a-b}\\c","usernames":[],"threats_count":0,"threats_found":0,"threats":[]})"},
      {"levels, escaping, ban days only when present",
       {hit("Wurst", 0, "C:\\mods\\w.jar", "Имя файла", "line\nnext\t\"q\"", 30),
        hit("Zero", 3, "p", "m", "d", 0), hit("Odd", 7, "p2", "m2", "d2"), hit("Mid", 2, "\x01", "t", "")},
       {"Steve", "alex_1"},
       R"({"key":"KEY\"1","files_checked":42,"deep_scan":true,"hostname":"DESK\"TOP","device_ip":"192.168.1.5",)"
       R"("hwid":"{a-b}\\c","usernames":["Steve","alex_1"],"threats_count":4,"threats_found":4,"threats":[)"
       R"({"threat_name":"Wurst","level":"critical","path":"C:\\mods\\w.jar","match_type":"Имя файла",)"
       R"("description":"line\nnext\t\"q\"","ban_days":30},)"
       R"({"threat_name":"Zero","level":"low","path":"p","match_type":"m","description":"d","ban_days":0},)"
       R"({"threat_name":"Odd","level":"high","path":"p2","match_type":"m2","description":"d2"},)"
       R"({"threat_name":"Mid","level":"medium","path":"\u0001","match_type":"t","description":""}]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_submission_payload("KEY\"1", all(c.hits), 42, true, device, c.usernames), c.expected);
  }
  const std::vector<ScanHit> none;
  // A negative files_checked is written as it is, and empty ip and hwid become empty strings, not
  // omitted members.
  EXPECT_EQ(build_submission_payload("K", all(none), -1, false, DeviceIdentity{"PC", "", ""}, {}),
            R"({"key":"K","files_checked":-1,"deep_scan":false,"hostname":"PC","device_ip":"","hwid":"",)"
            R"("usernames":[],"threats_count":0,"threats_found":0,"threats":[]})");
}

TEST(SubmissionPayload, CarriesEvidenceTimesAndCoverage) {
  std::vector<ScanHit> hits = {hit("Timed", 0, "C:\\$Recycle.Bin\\$IAB12.jar", "Корзина", "d"),
                               hit("Untimed", 1, "HKCU\\x", "Реестр", "d")};
  hits[0].at = "2026-12-13T22:50:24Z";
  hits[0].size = 1234;
  hits[0].sha256 = std::string(64, 'a');
  SourceCoverage journal;
  journal.phase = "usn_journal";
  // `mark` sets the status and reason. The browser source, never marked, comes out as "complete"
  // with an empty reason and 0 ms.
  journal.mark(CoverageStatus::no_rights, "нет прав администратора");
  journal.ms = 3;
  journal.set_count("records", 0);
  SourceCoverage browser;
  browser.phase = "browser";
  browser.set_count("browsers", 2);
  browser.set_count("rows", 418);
  // Two span calls give the source its from and to members; the journal source, without spans, has
  // neither.
  browser.span("2026-12-01T10:00:00Z");
  browser.span("2026-12-13T22:49:00Z");
  const DeviceIdentity device{"PC", "10.0.0.2", "h"};

  const nlohmann::json body =
      nlohmann::json::parse(build_submission_payload("K", all(hits), 5, false, device, {}, {journal, browser}));
  ASSERT_EQ(body["threats"].size(), 2u);
  EXPECT_EQ(body["threats"][0]["at"], "2026-12-13T22:50:24Z");
  EXPECT_EQ(body["threats"][0]["size"], 1234);
  EXPECT_EQ(body["threats"][0]["sha256"], std::string(64, 'a'));
  EXPECT_FALSE(body["threats"][1].contains("at"));  // absent, never empty or null
  EXPECT_FALSE(body["threats"][1].contains("size"));
  EXPECT_FALSE(body["threats"][1].contains("sha256"));
  EXPECT_EQ(body["coverage"], nlohmann::json::parse(R"([
      {"phase":"usn_journal","status":"no_rights","reason":"нет прав администратора","ms":3,"counts":{"records":0}},
      {"phase":"browser","status":"complete","reason":"","ms":0,"counts":{"browsers":2,"rows":418},
       "from":"2026-12-01T10:00:00Z","to":"2026-12-13T22:49:00Z"}])"));
  // The members an older panel reads are where they were.
  EXPECT_EQ(body["threats_count"], 2);
  EXPECT_EQ(body["key"], "K");
  // Without coverage (a report kept by an older checker) the member is absent.
  EXPECT_FALSE(nlohmann::json::parse(build_submission_payload("K", all(hits), 5, false, device, {})).contains("coverage"));
}

// Priority is decided from the name, the match type and the path, never from the description.
// Names match by containment; match types match by equality after lower-casing; a path counts when
// it contains $Recycle.Bin. Lower-casing changes ASCII only, so "Корзина" and "Файл УДАЛЕНО" fall
// through.
TEST(SubmissionPriority, WhichFindingsGoFirst) {
  struct Case {
    ScanHit hit;
    bool priority;
  };
  const Case kCases[] = {
      {hit("FunPay order page", 1, "p", "m", "d"), true},
      {hit("Anti-Forensics: cleaner", 1, "p", "m", "d"), true},
      {hit("ShellBag entry", 1, "p", "m", "d"), true},
      {hit("Файл удалено недавно", 1, "p", "m", "d"), true},
      {hit("x", 1, "p", "История браузера", "d"), true},
      {hit("x", 1, "p", "ShellBags", "d"), true},
      {hit("x", 1, "p", "корзина", "d"), true},
      {hit("x", 1, "p", "USN Journal", "d"), true},
      {hit("x", 1, "p", "JumpList", "d"), true},
      {hit("x", 1, "C:\\$Recycle.Bin\\S-1\\$R1.jar", "Имя файла", "d"), true},
      {hit("x", 1, "p", "Корзина", "d"), false},         // to_lower leaves Cyrillic capitals
      {hit("x", 1, "p", "корзина (C:)", "d"), false},    // equality, not containment
      {hit("x", 1, "p", "USN Journal deleted", "d"), false},
      {hit("Файл УДАЛЕНО", 1, "p", "m", "d"), false},
      {hit("Wurst", 0, "C:\\mods\\w.jar", "Имя файла", "funpay in the description"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hit.threat_name + " / " + c.hit.match_type + " / " + c.hit.path);
    EXPECT_EQ(is_priority_finding(c.hit), c.priority);
  }
}

TEST(SubmissionPriority, PriorityFirstThenCappedAt800) {
  std::vector<ScanHit> hits;
  for (int i = 0; i < 1000; ++i) hits.push_back(hit("Mod " + std::to_string(i), 1, "p" + std::to_string(i), "m", "d"));
  // Five hits become priority through a Recycle.Bin path, two of them (800 and 999) beyond the cap
  // of 800.
  for (int at : {3, 500, 799, 800, 999}) hits[static_cast<size_t>(at)].path = "C:\\$Recycle.Bin\\" + std::to_string(at);

  const auto chosen = select_findings_for_submission(hits);
  ASSERT_EQ(chosen.size(), 800u);
  const int priority_order[] = {3, 500, 799, 800, 999};
  // Priority hits come first, in their original order, even those whose index lies past the cap.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(chosen[i], &hits[static_cast<size_t>(priority_order[i])]) << i;
  // Then the others in their order: 0, 1, 2, 4, 5, ... up to the 795th.
  std::vector<const ScanHit*> others;
  // The remaining 795 places go to the first non-priority hits in order, skipping index 3.
  for (size_t i = 0; i < hits.size() && others.size() < 795; ++i) {
    if (!is_priority_finding(hits[i])) others.push_back(&hits[i]);
  }
  EXPECT_EQ(std::vector<const ScanHit*>(chosen.begin() + 5, chosen.end()), others);

  const std::vector<ScanHit> few(hits.begin(), hits.begin() + 10);
  EXPECT_EQ(select_findings_for_submission(few).size(), 10u);
  // The copy keeps index 3 as its only priority hit, so it leads; with ten hits nothing is cut.
  EXPECT_EQ(select_findings_for_submission(few)[0], &few[3]);
}

// The activity log's growth while `action` runs.
template <typename F>
std::string log_written_by(F&& action) {
  // Only the bytes appended while `action` ran are returned; if the log did not grow, the result
  // is empty.
  const fs::path log = fs::path(logs_directory()) / "activity.log";
  const size_t before = test::read_file(log).size();
  action();
  const std::string after = test::read_file(log);
  return after.size() > before ? after.substr(before) : std::string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SubmitScanResults, SendsThePayloadAndLogs) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{200, R"({"ok":true,"log_id":1})"}; });
  std::vector<ScanHit> hits;
  // Only the last of the 1000 hits is priority (JumpList), so T999 must lead the threats.
  for (int i = 0; i < 1000; ++i) hits.push_back(hit("T" + std::to_string(i), 1, "p", "m", "d"));
  hits[999].match_type = "JumpList";

  PanelResult result;
  const std::string log = log_written_by([&] {
    // The doubled trailing slash must still reach /api/scans/submit.
    result = submit_scan_results(server.base_url() + "//", "abc", hits, 1234, false, {"Steve"});
  });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/scans/submit");
  const std::string body = test::report_sent(requests[0]);
  // `rfind` from position 0 is a starts-with test on the report.
  EXPECT_EQ(body.rfind(R"({"key":"abc","files_checked":1234,"deep_scan":false,"hostname":")", 0), 0u) << body.substr(0, 200);
  // threats_count is the 800 hits sent, while threats_found is all 1000.
  EXPECT_TRUE(contains(body, R"(,"usernames":["Steve"],"threats_count":800,"threats_found":1000,"threats":[{"threat_name":"T999",)"));
  // The log records the full threat count and the byte length of the uncompressed report.
  EXPECT_TRUE(contains(log, "] submit: threats=1000 payload_bytes=" + std::to_string(body.size()) + "\n")) << log;
  EXPECT_TRUE(contains(log, "] submit ok\n")) << log;
}

TEST(SubmitScanResults, PanelRefusals) {
  struct Case {
    const char* name;
    HttpReply reply;
    const char* message;
    const char* log_line;
  };
  const Case kCases[] = {
      {"not activated", {400, R"({"detail":"Сначала активируйте ключ в чекере"})"},
       "Сначала активируйте ключ в чекере", "] submit failed: HTTP 400 Сначала активируйте ключ в чекере\n"},
      {"no detail", {500, "oops", "text/plain"}, "Ошибка отправки результата", "] submit failed: HTTP 500 \n"},
      {"no answer", {0, "", "", true}, "Не удалось отправить результат на панель",
       "] submit failed: no HTTP response\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&c](const HttpRequest&) { return c.reply; });
    PanelResult result;
    const std::string log = log_written_by([&] { result = submit_scan_results(server.base_url(), "K", {}, 0, true, {}); });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(contains(log, c.log_line)) << log;
  }
}

TEST(SubmitScanResults, NothingSentWithoutKeyOrAddress) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  for (const auto& [url, key] : {std::pair<std::string, std::string>{server.base_url(), ""}, {"", "K"}}) {
    PanelResult result;
    const std::string log = log_written_by([&] { result = submit_scan_results(url, key, {}, 0, false, {}); });
    EXPECT_FALSE(result.ok);
    // A missing key or address is refused before any request, with one shared message and nothing
    // written to the log.
    EXPECT_EQ(result.message, "Нет ключа или API URL");
    EXPECT_EQ(log, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(SubmitScanResults, UnreachablePanel) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  const PanelResult result = submit_scan_results(url, "K", {}, 0, false, {});
  EXPECT_FALSE(result.ok);
  // An unreachable panel gives the same message as a connection closed without an answer.
  EXPECT_EQ(result.message, "Не удалось отправить результат на панель");
}

}  // namespace
}  // namespace kestrel
