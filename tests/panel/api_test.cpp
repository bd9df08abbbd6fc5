// The panel's answers to whole requests, in process: every route, status and
// body, the moderator's sign-in, the static pages. A real database file in a
// temporary folder and a clock the test moves.
#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "panel/json_fields.h"
#include "panel/packed_text.h"
#include "panel/panel.h"
#include "panel/panel_db_fixture.h"
#include "panel/web_db.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Reply {
  int status = 0;
  std::string reason;
  std::string content_type;
  std::string body;
};

Reply parse_reply(const std::string& raw) {
  Reply r;
  const size_t line_end = raw.find("\r\n");
  const size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || line_end == std::string::npos || head_end == std::string::npos) {
    ADD_FAILURE() << "not a response: " << raw;
    return r;
  }
  r.status = std::stoi(raw.substr(9, 3));
  r.reason = raw.substr(13, line_end - 13);
  const std::string head = raw.substr(0, head_end + 2);
  const auto ct = head.find("\r\nContent-Type: ");
  if (ct != std::string::npos) r.content_type = head.substr(ct + 16, head.find("\r\n", ct + 2) - ct - 16);
  r.body = raw.substr(head_end + 4);
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
                      "Referrer-Policy: no-referrer\r\n"),
            std::string::npos)
      << head;
  // No other site's page may read the panel's answers.
  EXPECT_EQ(head.find("Access-Control-Allow-Origin"), std::string::npos) << head;
  return r;
}

std::string detail(const std::string& text) { return "{\"detail\":\"" + text + "\"}"; }

// A request head (request line and any headers) with the body and its length.
std::string with_body(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class PanelApi : public test::PanelDbTest {
 protected:
  void SetUp() override {
    PanelDbTest::SetUp();
    context_.token = kToken;
    context_.static_dir = static_dir();
    context_.db = &db();
    test::write_file(static_dir() / "index.html", "<p>panel</p>");
  }

  Reply send(const std::string& request) { return parse_reply(handle_request(request, context_)); }
  Reply post(const std::string& path, const std::string& body, bool moderator = false) {
    return send("POST " + path + " HTTP/1.1\r\nHost: x\r\n" +
                (moderator ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "") +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  Reply get(const std::string& path, bool moderator = false) {
    return send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" +
                (moderator ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "") + "\r\n");
  }

  std::string generated_key() {
    const Reply r = post("/api/keys/generate", "", true);
    EXPECT_EQ(r.status, 200) << r.body;
    return json_member_value(r.body, "key");
  }
  std::string consumed_key() {
    const std::string key = generated_key();
    EXPECT_EQ(post("/api/keys/consume", "{\"key\":\"" + key + "\"}").status, 200);
    return key;
  }
  int submit(const std::string& body) {
    const Reply r = post("/api/scans/submit", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::atoi(json_member_value(r.body, "log_id").c_str());
  }

  std::filesystem::path static_dir() const { return pages_ / "static"; }

  PanelContext context_;
  test::TempDir pages_{"kestrel-pages"};
};

struct RouteCase {
  const char* name;
  std::string request;
  int status;
  std::string content_type;
  std::string body;
};

TEST_F(PanelApi, RoutesAndTheModeratorsSignIn) {
  const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::string json = "application/json";
  const std::string text = "text/plain";
  const std::string moderator_only = detail("Требуется вход модератора");
  const RouteCase kCases[] = {
      {"list needs the token", "GET /api/scans HTTP/1.1\r\n\r\n", 401, json, moderator_only},
      {"list", "GET /api/scans HTTP/1.1\r\n" + bearer + "\r\n", 200, json, "{\"logs\":[]}"},
      {"list ignores other query members", "GET /api/scans?x=5 HTTP/1.1\r\n" + bearer + "\r\n", 200, json,
       "{\"logs\":[]}"},
      {"a page of the list", "GET /api/scans?limit=5 HTTP/1.1\r\n" + bearer + "\r\n", 200, json,
       "{\"logs\":[],\"more\":false}"},
      {"wrong token", "GET /api/scans HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken).substr(1) + "x\r\n\r\n",
       401, json, moderator_only},
      {"token prefix", "GET /api/scans HTTP/1.1\r\nAuthorization: Bearer 0123\r\n\r\n", 401, json, moderator_only},
      {"token with more after it", "GET /api/scans HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "0\r\n\r\n",
       401, json, moderator_only},
      {"token in another scheme", "GET /api/scans HTTP/1.1\r\nAuthorization: Basic " + std::string(kToken) + "\r\n\r\n",
       401, json, moderator_only},
      {"generate needs the token", with_body("POST /api/keys/generate HTTP/1.1\r\n", ""), 401, json, moderator_only},
      {"complete needs the token", with_body("POST /api/scans/complete HTTP/1.1\r\n", "{\"id\":1,\"verdicts\":[1]}"), 401, json,
       moderator_only},
      {"delete needs the token", with_body("POST /api/scans/delete HTTP/1.1\r\n", "{\"id\":1}"), 401, json, moderator_only},
      {"by-key needs the token", "GET /api/scans/by-key/KC-1 HTTP/1.1\r\n\r\n", 401, json, moderator_only},
      {"other scan paths need the token", "GET /api/scans/17 HTTP/1.1\r\n\r\n", 401, json, moderator_only},
      {"consume is open", with_body("POST /api/keys/consume HTTP/1.1\r\n", "{}"), 400, json, detail("Пустой ключ")},
      {"submit is open", with_body("POST /api/scans/submit HTTP/1.1\r\n", "{}"), 400, json, detail("Пустой ключ")},
      {"unknown report", "GET /api/scans/17 HTTP/1.1\r\n" + bearer + "\r\n", 404, json, detail("Отчёт не найден")},
      {"by-key with nothing after it", "GET /api/scans/by-key/ HTTP/1.1\r\n" + bearer + "\r\n", 200, json,
       "{\"found\":false}"},
      {"letters right after /api/scans", "GET /api/scansX HTTP/1.1\r\n" + bearer + "\r\n", 404, text, "Not Found"},
      {"post to the list", with_body("POST /api/scans HTTP/1.1\r\n" + bearer, ""), 404, text, "Not Found"},
      {"get to generate", "GET /api/keys/generate HTTP/1.1\r\n" + bearer + "\r\n", 404, text, "Not Found"},
      {"unknown post", with_body("POST /api/keys/other HTTP/1.1\r\n", ""), 404, text, "Not Found"},
      {"options", "OPTIONS /api/scans HTTP/1.1\r\n\r\n", 404, text, "Not Found"},
      {"head", "HEAD / HTTP/1.1\r\n\r\n", 404, text, "Not Found"},
      {"delete method", "DELETE /api/scans HTTP/1.1\r\n" + bearer + "\r\n", 404, text, "Not Found"},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", 404, text, "Not Found"},
      {"empty request", "", 400, json, detail("Некорректный запрос")},
      {"post without a length", "POST /api/keys/consume HTTP/1.1\r\n\r\n{}", 411, json,
       detail("Нужен заголовок Content-Length")},
      {"index is open", "GET / HTTP/1.1\r\n\r\n", 200, "text/html; charset=utf-8", "<p>panel</p>"},
      {"no version", "GET /anything\r\n\r\n", 400, json, detail("Некорректный запрос")},
      {"index with a query is not the index", "GET /index.html?x=1 HTTP/1.1\r\n\r\n", 404, text, "Not Found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reply r = send(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(PanelApi, GeneratedKeysAreConsumedOnce) {
  const Reply generated = post("/api/keys/generate", "ignored", true);
  ASSERT_EQ(generated.status, 200);
  const std::string key = json_member_value(generated.body, "key");
  EXPECT_EQ(generated.body, "{\"key\":\"" + key + "\",\"created_at\":\"" + format_utc_timestamp(now) +
                                "\",\"expires_at\":\"" + format_utc_timestamp(now + 900) + "\",\"ttl_seconds\":900}");
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Step {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  const Step kSteps[] = {
      {"empty key", R"({"key":""})", 400, detail("Пустой ключ")},
      {"no key member", R"({"code":"x"})", 400, detail("Пустой ключ")},
      {"unknown key", R"({"key":"KC-0000-0000-0000"})", 400, detail("Ключ не найден")},
      {"surrounding spaces are kept", "{\"key\":\" " + key + " \"}", 400, detail("Ключ не найден")},
      {"lower case is upper-cased", "{\"key\":\"" + lower + "\"}", 200, "{\"ok\":true,\"key\":\"" + key + "\"}"},
      {"second consumption", "{\"key\":\"" + key + "\"}", 400, detail("Ключ уже использован")},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    const Reply r = post("/api/keys/consume", s.body);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.answer);
  }

  const std::string late = generated_key();
  now += 901;
  const Reply expired = post("/api/keys/consume", "{\"key\":\"" + late + "\"}");
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.body, detail("Срок действия ключа истёк"));
}

TEST_F(PanelApi, SubmissionsAreCheckedAndStored) {
  const std::string key = consumed_key();
  const std::string unconsumed = generated_key();
  const std::string k = "\"key\":\"" + key + "\"";
  struct Refusal {
    const char* name;
    std::string body;
    std::string answer;
  };
  const Refusal kRefusals[] = {
      {"empty key", R"({"key":"","threats":[]})", detail("Пустой ключ")},
      {"key never consumed", "{\"key\":\"" + unconsumed + "\",\"threats\":[]}",
       detail("Сначала активируйте ключ в чекере")},
      {"unknown key", R"({"key":"KC-0000-0000-0000","threats":[]})", detail("Сначала активируйте ключ в чекере")},
      {"no threats member", "{" + k + ",\"usernames\":[]}", detail("Неполное тело запроса (нет threats)")},
      {"malformed threats", "{" + k + R"(,"threats":[{"threat_name" "X"}]})", detail("Некорректный JSON в отчёте")},
      {"malformed usernames", "{" + k + R"(,"usernames":["a",],"threats":[]})", detail("Некорректный JSON в отчёте")},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const Reply r = post("/api/scans/submit", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(db().list_scans_json(200), "{\"logs\":[]}");

  struct Stored {
    const char* name;
    std::string body;
    std::string usernames;
    std::string threats;
    int threats_count;
    int files_checked;
    bool deep_scan;
    std::string hostname;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Stored kStored[] = {
      {"the checker's own payload",
       "{" + k + R"(,"files_checked":1200,"deep_scan":true,"hostname":"DESKTOP-7","device_ip":"192.168.0.4","hwid":"guid-1","usernames":["Steve","Алекс"],"threats_count":2,"threats":[{"threat_name":"Wurst","level":"critical","path":"C:\\mods\\w.jar","match_type":"Имя файла","description":"Чит \"клиент\"","ban_days":30},{"threat_name":"X","level":"high","path":"p","match_type":"DLL","description":"d"}]})",
       R"(["Steve","Алекс"])",
       R"([{"threat_name":"Wurst","level":"critical","path":"C:\\mods\\w.jar","match_type":"Имя файла","description":"Чит \"клиент\"","ban_days":30},{"threat_name":"X","level":"high","path":"p","match_type":"DLL","description":"d"}])",
       2, 1200, true, "DESKTOP-7"},
      {"the count is what is stored, not what is declared", "{" + k + R"(,"threats_count":5,"threats":[]})", "[]",
       "[]", 0, 0, false, ""},
      {"declared count raised to the objects sent", "{" + k + R"(,"threats_count":1,"threats":[{},{},{}]})", "[]",
       "[{},{},{}]", 3, 0, false, ""},
      {"raw control bytes are escaped, not refused", "{" + k + ",\"usernames\":[\"a\x01\"],\"threats\":[{\"d\":\"x\ny\"}]}",
       "[\"a\\u0001\"]", "[{\"d\":\"x\\u000ay\"}]", 1, 0, false, ""},
      {"negative count and files", "{" + k + R"(,"threats_count":-4,"files_checked":-5,"threats":[]})", "[]", "[]", 0,
       0, false, ""},
      {"quoted numbers and quoted true", "{" + k + R"(,"files_checked":"12","deep_scan":"true","threats":[]})", "[]",
       "[]", 0, 12, true, ""},
      {"true followed by a space is false", "{" + k + R"(,"deep_scan":true ,"threats":[]})", "[]", "[]", 0, 0, false,
       ""},
      {"lower-case key", "{\"key\":\"" + normalize_key(key).replace(0, 2, "kc") + "\",\"threats\":[]}", "[]", "[]",
       0, 0, false, ""},
      {"broken UTF-8 is repaired, not refused",
       "{" + k + ",\"usernames\":[\"caf\xE9\"],\"threats\":[{\"path\":\"x.jar!/\xFF\"}]}",
       "[\"caf" + fffd + "\"]", "[{\"path\":\"x.jar!/" + fffd + "\"}]", 1, 0, false, ""},
  };
  for (const auto& c : kStored) {
    SCOPED_TRACE(c.name);
    const Reply r = post("/api/scans/submit", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const int id = std::atoi(json_member_value(r.body, "log_id").c_str());
    EXPECT_EQ(r.body, "{\"ok\":true,\"log_id\":" + std::to_string(id) + "}");
    WebScanLog log;
    ASSERT_TRUE(db().get_scan_by_id(id, log));
    EXPECT_EQ(log.key_code, key);
    EXPECT_EQ(log.usernames, c.usernames);
    EXPECT_EQ(log.threats_json, c.threats);
    EXPECT_EQ(log.threats_count, c.threats_count);
    EXPECT_EQ(log.files_checked, c.files_checked);
    EXPECT_EQ(log.deep_scan, c.deep_scan);
    EXPECT_EQ(log.hostname, c.hostname);
    // A key admits five reports; the cases share one.
    EXPECT_TRUE(db().delete_scan(id));
  }
}

// The checker sends its report deflated (Content-Encoding: deflate, one zlib
// stream): it is read and stored as the same report sent plain. A coding
// the panel does not take, a damaged stream or one that inflates past the
// body's cap is refused, and nothing is stored.
TEST_F(PanelApi, DeflatedSubmissionsAreReadAsTheirText) {
  const std::string key = consumed_key();
  const std::string report = "{\"key\":\"" + key +
                             R"(","hostname":"DESKTOP-7","usernames":["Steve"],"threats":[{"threat_name":"Wurst","level":"critical","path":"C:\\mods\\w.jar","description":"Чит-клиент"}]})";
  const std::string packed = pack_text(report);
  std::string damaged = packed;
  damaged[packed.size() / 2] ^= 0x55;
  const std::string head = "POST /api/scans/submit HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;
    std::string answer;  // the refusal's; empty for a stored report
  };
  const Case kCases[] = {
      {"deflated", "Content-Encoding: deflate\r\n", packed, 200, ""},
      {"the coding's name in capitals", "Content-Encoding: DEFLATE\r\n", packed, 200, ""},
      {"identity: the body as it is", "Content-Encoding: identity\r\n", report, 200, ""},
      {"a coding the panel does not take", "Content-Encoding: gzip\r\n", packed, 415,
       detail("Панель принимает тело запроса без сжатия или со сжатием Content-Encoding: deflate")},
      {"two codings", "Content-Encoding: deflate\r\nContent-Encoding: deflate\r\n", packed, 415,
       detail("Панель принимает тело запроса без сжатия или со сжатием Content-Encoding: deflate")},
      {"a plain body said to be deflated", "Content-Encoding: deflate\r\n", report, 400,
       detail("Сжатое тело запроса повреждено: это не целый поток deflate (zlib)")},
      {"a damaged stream", "Content-Encoding: deflate\r\n", damaged, 400,
       detail("Сжатое тело запроса повреждено: это не целый поток deflate (zlib)")},
      {"a stream cut short", "Content-Encoding: deflate\r\n", packed.substr(0, packed.size() - 3), 400,
       detail("Сжатое тело запроса повреждено: это не целый поток deflate (zlib)")},
      {"inflates past the body's cap", "Content-Encoding: deflate\r\n", pack_text(std::string(kBodyLimit + 1, ' ')),
       413, detail("Тело запроса больше 8 МиБ")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reply r = send(with_body(head + c.headers, c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.answer);
      EXPECT_EQ(db().list_scans_json(200), "{\"logs\":[]}");
      continue;
    }
    const int id = std::atoi(json_member_value(r.body, "log_id").c_str());
    WebScanLog log;
    ASSERT_TRUE(db().get_scan_by_id(id, log));
    EXPECT_EQ(log.hostname, "DESKTOP-7");
    EXPECT_EQ(log.usernames, R"(["Steve"])");
    EXPECT_EQ(log.threats_json,
              R"([{"threat_name":"Wurst","level":"critical","path":"C:\\mods\\w.jar","description":"Чит-клиент"}])");
    EXPECT_EQ(log.threats_count, 1);
    EXPECT_TRUE(db().delete_scan(id));  // a key admits five reports
  }
}

// What the checker read, source by source, is kept exactly as it was sent
// and answered with the report; the list says whether any source was left
// unread or read in part. Checkers that send no account still submit.
TEST_F(PanelApi, CoverageIsKeptAsSentAndMarksAnIncompleteCheck) {
  const std::string journal =
      R"({"phase":"usn_journal","status":"no_rights","reason":"нет прав администратора","ms":3,"counts":{"records":0}})";
  const std::string files =
      R"({"phase":"files","status":"complete","reason":"","ms":812,"counts":{"files_walked":1200,"archives_unreadable":1},"paths":["C:\\mods\\bad.jar"]})";
  auto status = [](const char* phase, const char* status) {
    return std::string("{\"phase\":\"") + phase + "\",\"status\":\"" + status + "\",\"reason\":\"\",\"ms\":0,\"counts\":{}}";
  };
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string members;   // what the submission carries besides key and threats
    std::string threats;   // the findings, as sent
    std::string coverage;  // as answered by key: "null" when there is none
    std::string incomplete;
  };
  const Case kCases[] = {
      {"an older checker sends none", "", "[]", "null", "null"},
      {"every source read or not on this system",
       ",\"coverage\": [" + files + ",\n " + status("usn_journal", "not_available") + "]", "[]",
       "[" + files + ",\n " + status("usn_journal", "not_available") + "]", "false"},
      {"no rights for the journal", ",\"coverage\":[" + files + "," + journal + "]", "[]",
       "[" + files + "," + journal + "]", "true"},
      {"a source read in part", ",\"coverage\":[" + status("files", "partial") + "]", "[]",
       "[" + status("files", "partial") + "]", "true"},
      {"a source that failed", ",\"coverage\":[" + status("registry", "failed") + "]", "[]",
       "[" + status("registry", "failed") + "]", "true"},
      {"a source skipped", ",\"coverage\":[" + status("java_processes", "skipped") + "]", "[]",
       "[" + status("java_processes", "skipped") + "]", "true"},
      {"an unknown source and status", ",\"coverage\":[" + status("future_phase", "someday") + "]", "[]",
       "[" + status("future_phase", "someday") + "]", "false"},
      {"no source at all", ",\"coverage\":[]", "[]", "[]", "false"},
      {"a finding named like the member, before it",
       ",\"usernames\":[\"coverage\"],\"coverage\":[" + journal + "]", R"([{"threat_name":"coverage","path":"coverage"}])",
       "[" + journal + "]", "true"},
      {"findings keep their evidence time",
       ",\"coverage\":[" + files + "]",
       R"([{"threat_name":"Wurst","at":"2026-12-13T22:50:24Z"},{"threat_name":"X"}])", "[" + files + "]", "false"},
      {"broken UTF-8 is repaired", ",\"coverage\":[{\"phase\":\"files\",\"status\":\"partial\",\"reason\":\"\xE9\"}]",
       "[]", "[{\"phase\":\"files\",\"status\":\"partial\",\"reason\":\"" + fffd + "\"}]", "true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string key = consumed_key();
    const int id = submit("{\"key\":\"" + key + "\",\"threats\":" + c.threats + c.members + "}");
    ASSERT_GT(id, 0);
    const Reply by_key = get("/api/scans/by-key/" + key, true);
    EXPECT_NE(by_key.body.find(",\"threats\":" + c.threats + ","), std::string::npos) << by_key.body;
    EXPECT_NE(by_key.body.find(",\"coverage\":" + c.coverage + ",\"key_created_at\":\"" + format_utc_timestamp(now) +
                               "\"}}"),
              std::string::npos)
        << by_key.body;
    const auto list = nlohmann::json::parse(get("/api/scans", true).body);
    ASSERT_FALSE(list["logs"].empty());
    EXPECT_EQ(list["logs"][0]["id"], id);
    EXPECT_EQ(list["logs"][0]["incomplete"].dump(), c.incomplete);
    now += 1;
  }

  // An account that is not a well-formed array refuses the whole report.
  const std::string key = consumed_key();
  const std::string stored_before = db().list_scans_json(200);
  const char* kRefused[] = {
      R"("coverage":{"phase":"files"})",
      R"("coverage":"complete")",
      R"("coverage":null)",
      R"("coverage":[{"phase":"files","status":"complete"})",
      R"("coverage":[{"phase" "files"}])",
      R"("coverage":[{"phase":"files"},])",
  };
  for (const char* members : kRefused) {
    SCOPED_TRACE(members);
    const Reply r = post("/api/scans/submit", "{\"key\":\"" + key + "\",\"threats\":[]," + members + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, detail("Некорректный JSON в отчёте"));
  }
  EXPECT_EQ(db().list_scans_json(200), stored_before);
  EXPECT_GT(submit("{\"key\":\"" + key + "\",\"threats\":[]}"), 0);
}

// The checker sends at most 800 findings and says how many it had: the
// moderator learns that the list was cut. A count that is no count, or one
// below the findings stored, does not hide findings.
TEST_F(PanelApi, ReportsSayHowManyFindingsTheCheckerHadBeforeItsCut) {
  const std::string two = R"([{"threat_name":"A"},{"threat_name":"B"}])";
  struct Case {
    const char* name;
    std::string members;
    std::string found;  // as answered: a number or null
  };
  const Case kCases[] = {
      {"an older checker says nothing", "", "null"},
      {"a cut list", ",\"threats_found\":1000", "1000"},
      {"a whole list", ",\"threats_found\":2", "2"},
      {"fewer than were stored", ",\"threats_found\":1", "2"},
      {"negative", ",\"threats_found\":-5", "null"},
      {"not a number", ",\"threats_found\":\"many\"", "null"},
      {"digits then letters", ",\"threats_found\":12x", "null"},
      {"beyond an int", ",\"threats_found\":99999999999", "2147483647"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string key = consumed_key();
    const int id = submit("{\"key\":\"" + key + "\",\"threats_count\":2" + c.members + ",\"threats\":" + two + "}");
    ASSERT_GT(id, 0);
    const auto report = nlohmann::json::parse(get("/api/scans/" + std::to_string(id), true).body);
    const auto& log = report.contains("log") ? report["log"] : report;
    EXPECT_EQ(log["threats_count"], 2);
    EXPECT_EQ(log["threats_found"].dump(), c.found);
  }
}

TEST_F(PanelApi, ReportsAreAdmittedForTwentyFourHoursAfterConsumption) {
  const std::string key = consumed_key();
  const std::string body = "{\"key\":\"" + key + "\",\"threats\":[]}";
  now += 86400;
  EXPECT_EQ(post("/api/scans/submit", body).status, 200);
  now += 1;
  const Reply late = post("/api/scans/submit", body);
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.body, detail("Сначала активируйте ключ в чекере"));
}

TEST_F(PanelApi, ModeratorReadsCompletesAndDeletesReports) {
  const std::string key_created_at = format_utc_timestamp(now);
  const std::string key = consumed_key();
  const int older = submit("{\"key\":\"" + key + R"(","hostname":"OLD","threats":[]})");
  now += 10;
  const int id = submit("{\"key\":\"" + key +
                        R"(","files_checked":7,"hostname":"PC \"1\"","device_ip":"10.0.0.9","hwid":"HW","usernames":["Steve"],"threats":[{"threat_name":"X"}]})");
  ASSERT_GT(id, older);
  const std::string scanned_at = format_utc_timestamp(now);
  auto report = [&](const std::string& verdicts, const std::string& completed_at) {
    return "{\"id\":" + std::to_string(id) + ",\"key_code\":\"" + key +
           R"(","usernames":["Steve"],"threats":[{"threat_name":"X"}],"threats_count":1,"threats_found":null,"files_checked":7,"deep_scan":false,"hostname":"PC \\","device_ip":"10.0.0.9","hwid":"HW","verdicts":)" +
           verdicts + ",\"completed_at\":\"" + completed_at + "\",\"scanned_at\":\"" + scanned_at +
           "\",\"coverage\":null,\"key_created_at\":\"" + key_created_at + "\"}";
  };

  // Read by key: the newest report, whatever way the key is written.
  std::string escaped = key;
  escaped.replace(0, 1, "%4b");  // 'K'
  for (const std::string& path : {key, normalize_key(key).replace(0, 2, "kc"), escaped}) {
    SCOPED_TRACE(path);
    const Reply r = get("/api/scans/by-key/" + path, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"found\":true,\"log\":" + report("[]", "") + "}");
  }
  EXPECT_EQ(get("/api/scans/by-key/KC-0000-0000-0000", true).body, "{\"found\":false}");
  EXPECT_EQ(get("/api/scans/by-key/" + key + "%", true).body, "{\"found\":false}");

  struct Step {
    const char* name;
    const char* path;
    std::string body;
    int status;
    std::string answer;
  };
  // The request carries the history with the new verdict last; the server
  // appends that one, signed with the name its token signed in as.
  const std::string verdicts = R"([{"threat":"X","verdict":"ban","days":30,"by":"someone else"}])";
  const std::string stored = R"([{"threat":"X","verdict":"ban","days":30,"by":"owner"}])";
  const std::string ids = std::to_string(id);
  now += 60;
  const Step kSteps[] = {
      {"complete without id", "/api/scans/complete", R"({"verdicts":[1]})", 400, detail("Укажите id и вердикт")},
      {"complete with empty verdicts", "/api/scans/complete", "{\"id\":" + ids + ",\"verdicts\":[]}", 400,
       detail("Укажите id и вердикт")},
      {"complete without verdicts", "/api/scans/complete", "{\"id\":" + ids + "}", 400, detail("Укажите id и вердикт")},
      {"complete with malformed verdicts", "/api/scans/complete", "{\"id\":" + ids + ",\"verdicts\":[1,]}", 400,
       detail("Укажите id и вердикт")},
      {"complete with a verdict that is no object", "/api/scans/complete", "{\"id\":" + ids + ",\"verdicts\":[{},1]}",
       400, detail("Укажите id и вердикт")},
      {"complete a missing report", "/api/scans/complete", R"({"id":99999,"verdicts":[{}]})", 400,
       detail("Не удалось завершить проверку")},
      {"complete with a quoted id", "/api/scans/complete", "{\"id\":\"" + ids + "\",\"verdicts\":" + verdicts + "}",
       200, "{\"ok\":true,\"log\":" + report(stored, format_utc_timestamp(now)) + "}"},
      {"delete without a number", "/api/scans/delete", R"({"id":"abc"})", 400, detail("Некорректный id")},
      {"delete a missing report", "/api/scans/delete", R"({"id":99999})", 404, detail("Запись не найдена")},
      {"delete", "/api/scans/delete", "{\"id\":" + ids + "}", 200, "{\"ok\":true}"},
      {"delete again", "/api/scans/delete", "{\"id\":" + ids + "}", 404, detail("Запись не найдена")},
      {"complete a deleted report", "/api/scans/complete", "{\"id\":" + ids + ",\"verdicts\":[{}]}", 400,
       detail("Не удалось завершить проверку")},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    const Reply r = post(s.path, s.body, true);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.answer);
  }
  // The older report under the key is the newest now.
  EXPECT_NE(get("/api/scans/by-key/" + key, true).body.find("\"id\":" + std::to_string(older) + ","),
            std::string::npos);
  const std::string list = get("/api/scans", true).body;
  EXPECT_NE(list.find("\"hostname\":\"OLD\""), std::string::npos) << list;
  EXPECT_EQ(list.find("\"threats\""), std::string::npos) << list;
}

// A report whose deflated findings the file no longer holds whole is never
// shown without them: its reads answer an error that says why, while the
// list shows it and the moderator can still delete it.
TEST_F(PanelApi, ReportsWithDamagedFindingsSaySo) {
  const std::string key = consumed_key();
  const int id = submit("{\"key\":\"" + key + R"(","hostname":"PC","threats":[{"threat_name":"X","level":"low"}]})");
  ASSERT_GT(id, 0);
  exec_sql("UPDATE scan_logs SET threats_packed = substr(threats_packed, 1, 6) WHERE id = " + std::to_string(id));
  const std::string damaged = detail("Находки этого отчёта не читаются: файл базы данных повреждён");
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case kCases[] = {
      {"by id", get("/api/scans/" + std::to_string(id), true)},
      {"by key", get("/api/scans/by-key/" + key, true)},
      {"a verdict", post("/api/scans/complete", "{\"id\":" + std::to_string(id) + R"(,"verdicts":[{"decision":"clean"}]})", true)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, 500);
    EXPECT_EQ(c.reply.body, damaged);
  }
  EXPECT_NE(get("/api/scans", true).body.find("\"hostname\":\"PC\""), std::string::npos);
  EXPECT_EQ(post("/api/scans/delete", "{\"id\":" + std::to_string(id) + "}", true).status, 200);
}

TEST_F(PanelApi, FailuresToStoreAreReportedAsFailures) {
  const std::string key = consumed_key();
  ASSERT_GT(submit("{\"key\":\"" + key + "\",\"threats\":[]}"), 0);
  exec_sql("CREATE TRIGGER refuse_reports BEFORE INSERT ON scan_logs BEGIN SELECT RAISE(ABORT, 'refused'); END;"
           "CREATE TRIGGER refuse_keys BEFORE INSERT ON access_keys BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Reply lost = post("/api/scans/submit", "{\"key\":\"" + key + "\",\"threats\":[]}");
  EXPECT_EQ(lost.status, 500);
  EXPECT_EQ(lost.reason, "OK");
  EXPECT_EQ(lost.body, detail("Не удалось сохранить отчёт"));
  const Reply no_key = post("/api/keys/generate", "", true);
  EXPECT_EQ(no_key.status, 500);
  EXPECT_EQ(no_key.body, detail("Не удалось создать ключ"));
}

TEST_F(PanelApi, StaticFilesStayInsideTheirFolder) {
  test::write_file(static_dir() / "app.js", "console.log(1)");
  test::write_file(static_dir() / "site.css", "body{}");
  test::write_file(static_dir() / "logo.png", "\x89PNG");
  test::write_file(static_dir() / "sub" / "page.html", "<p>sub</p>");
  // A file beside the static folder that must never be served.
  const auto secret = pages_ / "secret.txt";
  test::write_file(secret, "secret");
  const std::string secret_name = secret.filename().string();

  const std::string js = "application/javascript; charset=utf-8";
  const std::string css = "text/css; charset=utf-8";
  const std::string plain = "text/plain; charset=utf-8";
  const RouteCase kCases[] = {
      {"script", "GET /static/app.js HTTP/1.1\r\n\r\n", 200, js, "console.log(1)"},
      {"style sheet", "GET /static/site.css HTTP/1.1\r\n\r\n", 200, css, "body{}"},
      {"picture as plain text", "GET /static/logo.png HTTP/1.1\r\n\r\n", 200, plain, "\x89PNG"},
      {"sub folder", "GET /static/sub/page.html HTTP/1.1\r\n\r\n", 200, plain, "<p>sub</p>"},
      {"missing style sheet", "GET /static/none.css HTTP/1.1\r\n\r\n", 404, "text/plain", "Not Found"},
      {"a folder is not a file", "GET /static/sub HTTP/1.1\r\n\r\n", 404, "text/plain", "Not Found"},
      {"climbing out", "GET /static/../" + secret_name + " HTTP/1.1\r\n\r\n", 404, "text/plain", "Not Found"},
      {"climbing out from a sub folder", "GET /static/sub/../../" + secret_name + " HTTP/1.1\r\n\r\n", 404,
       "text/plain", "Not Found"},
      {"backslashes", "GET /static/..\\" + secret_name + " HTTP/1.1\r\n\r\n", 404, "text/plain", "Not Found"},
      {"absolute path", "GET /static/" + secret.generic_string() + " HTTP/1.1\r\n\r\n", 404, "text/plain",
       "Not Found"},
      {"drive letter", "GET /static/C:/Windows/win.ini HTTP/1.1\r\n\r\n", 404, "text/plain", "Not Found"},
      {"post is not served", with_body("POST /static/app.js HTTP/1.1\r\n", ""), 404, "text/plain", "Not Found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reply r = send(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, c.body);
  }

  test::write_file(static_dir() / "index.html", "");
  EXPECT_EQ(get("/").body, "<h1>KestrelChecker</h1>");
  std::filesystem::remove(static_dir() / "index.html");
  EXPECT_EQ(get("/index.html").body, "<h1>KestrelChecker</h1>");
}

}  // namespace
}  // namespace kestrel
