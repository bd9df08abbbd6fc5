// Moderator accounts, the audit trail and the slowing of sign-in guesses,
// through the panel's routes over a real database file.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "panel/accounts.h"
#include "panel/open_store.h"
#include "panel/panel.h"
#include "panel/panel_db_fixture.h"
#include "panel/sign_in_throttle.h"
#include "panel/web_db.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

constexpr const char* kOwner = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class PanelAccounts : public test::PanelDbTest {
 protected:
  void SetUp() override {
    PanelDbTest::SetUp();
    context_.token = kOwner;
    context_.db = &db();
    context_.throttle = &throttle_;
  }

  HttpAnswer call(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token, const std::string& address = "10.0.0.1") {
    HttpRequest req;
    req.is_get = method == "GET";
    req.is_post = method == "POST";
    req.path = path;
    req.body = body;
    if (!token.empty()) req.headers = "Authorization: Bearer " + token;
    req.client_address = address;
    return handle_request(req, context_);
  }

  std::string add(const std::string& name) {
    const HttpAnswer a = call("POST", "/api/moderators/add", "{\"name\":\"" + name + "\"}", kOwner);
    EXPECT_EQ(a.status, 200) << a.body;
    return json_member_value(a.body, "token");
  }

  std::vector<nlohmann::json> audit(const std::string& query = "") {
    const HttpAnswer a = call("GET", "/api/audit" + query, "", kOwner);
    EXPECT_EQ(a.status, 200) << a.body;
    const auto parsed = nlohmann::json::parse(a.body);
    return parsed["entries"].get<std::vector<nlohmann::json>>();
  }

  PanelContext context_;
  SignInThrottle throttle_;
};

TEST_F(PanelAccounts, AModeratorSignsInActsUnderTheirNameAndIsShutOutOnRemoval) {
  const std::string token = add("Alice_1");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(call("GET", "/api/me", "", token).body, R"({"name":"Alice_1","role":"moderator","ban_command":"/ban {account} {duration} {reason}"})");
  EXPECT_EQ(call("GET", "/api/me", "", kOwner).body, R"({"name":"owner","role":"owner","ban_command":"/ban {account} {duration} {reason}"})");

  // Keys and verdicts, under the moderator's own name.
  const HttpAnswer key = call("POST", "/api/keys/generate", "", token);
  ASSERT_EQ(key.status, 200);
  const std::string code = json_member_value(key.body, "key");
  ASSERT_EQ(call("POST", "/api/keys/consume", "{\"key\":\"" + code + "\"}", "").status, 200);
  const int id = db().save_scan(code, "[]", "[]", 0, 0, false, "PC", "", "").id;
  ASSERT_GT(id, 0);
  const std::string ids = std::to_string(id);
  for (const char* decision : {"ban", "clean"}) {
    const HttpAnswer done = call("POST", "/api/scans/complete",
                                 "{\"id\":" + ids + ",\"verdicts\":[{\"decision\":\"" + decision +
                                     "\",\"by\":\"owner\"}]}",
                                 token);
    ASSERT_EQ(done.status, 200) << done.body;
  }
  WebScanLog log;
  ASSERT_TRUE(db().get_scan_by_id(id, log));
  EXPECT_EQ(log.verdicts, R"([{"decision":"ban","by":"Alice_1"},{"decision":"clean","by":"Alice_1"}])");

  // The owner's routes stay the owner's.
  EXPECT_EQ(call("GET", "/api/moderators", "", token).status, 403);
  EXPECT_EQ(call("POST", "/api/moderators/add", R"({"name":"Mallory"})", token).status, 403);
  EXPECT_EQ(call("POST", "/api/moderators/remove", R"({"name":"Alice_1"})", token).status, 403);

  // Removal, in any case of the name, takes effect on the next request.
  EXPECT_EQ(call("POST", "/api/moderators/remove", R"({"name":"alice_1"})", kOwner).status, 200);
  EXPECT_EQ(call("GET", "/api/scans", "", token).status, 401);
  EXPECT_EQ(call("POST", "/api/moderators/remove", R"({"name":"alice_1"})", kOwner).status, 404);

  // Deleting the report keeps what was done to it.
  ASSERT_EQ(call("POST", "/api/scans/delete", "{\"id\":" + ids + "}", kOwner).status, 200);
  std::vector<std::string> trail;
  for (const auto& e : audit("?key=" + code)) {
    trail.push_back(e["actor"].get<std::string>() + " " + e["action"].get<std::string>() + " " +
                    std::to_string(e["report_id"].get<int>()) + " " + e["detail"].get<std::string>());
  }
  const std::vector<std::string> expected = {"owner report_deleted " + ids + " PC", "Alice_1 verdict " + ids + " clean",
                                             "Alice_1 verdict " + ids + " ban", "Alice_1 key_generated 0 "};
  EXPECT_EQ(trail, expected);
  const auto all = audit();
  ASSERT_GE(all.size(), 3u);
  // The newest first: the refused sign-in, the removal, ... the addition.
  EXPECT_EQ(all[0]["action"], "report_deleted");
  EXPECT_EQ(all[1]["action"], "sign_in_failed");
  EXPECT_EQ(all[1]["actor"], "");
  EXPECT_EQ(all[1]["address"], "10.0.0.1");
  EXPECT_EQ(all[2]["action"], "moderator_removed");
  EXPECT_EQ(all[2]["detail"], "alice_1");
  EXPECT_EQ(all.back()["action"], "moderator_added");
  EXPECT_EQ(all.back()["detail"], "Alice_1");
}

TEST_F(PanelAccounts, NamesAreCheckedAndUniqueWhateverTheirCase) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  add("Bob");
  const Case kCases[] = {
      {"taken in another case", R"({"name":"BOB"})", 409},
      {"too short", R"({"name":"b"})", 400},
      {"too long", "{\"name\":\"" + std::string(33, 'b') + "\"}", 400},
      {"longest", "{\"name\":\"" + std::string(32, 'b') + "\"}", 200},
      {"markup", R"({"name":"<img src=x>"})", 400},
      {"space", R"({"name":"Bob Two"})", 400},
      {"non-ASCII", R"({"name":"Боб"})", 400},
      {"leading dot", R"({"name":".bob"})", 400},
      {"the owner's name", R"({"name":"Owner"})", 400},
      {"no name", "{}", 400},
      {"dots, dashes, digits", R"({"name":"bob-2.night_shift"})", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer a = call("POST", "/api/moderators/add", c.body, kOwner);
    EXPECT_EQ(a.status, c.status) << a.body;
  }
  const HttpAnswer list = call("GET", "/api/moderators", "", kOwner);
  const auto names = nlohmann::json::parse(list.body)["moderators"];
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0]["name"], std::string(32, 'b'));
  EXPECT_EQ(names[1]["name"], "Bob");
  EXPECT_EQ(names[1]["created_by"], "owner");
}

TEST_F(PanelAccounts, OnlyADigestOfATokenIsStored) {
  const std::string token = add("Carol");
  ASSERT_FALSE(token.empty());
  db().close();
  const std::string file = test::read_file(db_path());
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_NE(file.find(token_digest(token)), std::string::npos);
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PanelAccounts, WrongTokensFromOneAddressAreSlowedWithoutShuttingOthersOut) {
  const std::string wrong(64, 'f');
  for (int i = 0; i < SignInThrottle::kFreeFailures + 1; ++i) {
    EXPECT_EQ(call("GET", "/api/scans", "", wrong, "10.9.9.9").status, 401);
  }
  const HttpAnswer refused = call("GET", "/api/scans", "", kOwner, "10.9.9.9");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"detail\":\"Слишком много неудачных попыток входа; повторите через 1 с\"}");
  EXPECT_EQ(call("GET", "/api/scans", "", kOwner, "10.0.0.2").status, 200);
  // A request without any token is not a guess.
  EXPECT_EQ(call("GET", "/api/scans", "", "", "10.0.0.3").status, 401);
  int failed = 0;
  for (const auto& e : audit()) failed += e["action"] == "sign_in_failed" && e["address"] == "10.9.9.9";
  EXPECT_EQ(failed, SignInThrottle::kFreeFailures + 1);
}

TEST(SignInThrottle, WaitsDoubleAfterTheFreeFailuresUpToAQuarterHour) {
  SignInThrottle throttle;
  using namespace std::chrono_literals;
  auto t = SignInThrottle::Clock::time_point{} + 1000h;
  for (int i = 0; i < SignInThrottle::kFreeFailures; ++i) {
    throttle.failed("a", t);
    EXPECT_EQ(throttle.wait_seconds("a", t), 0);
  }
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 13; ++i) {
    throttle.failed("a", t);
    waits.push_back(throttle.wait_seconds("a", t));
    EXPECT_EQ(throttle.wait_seconds("b", t), 0);
    t += std::chrono::seconds(waits.back());
  }
  const std::vector<std::int64_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900, 900};
  EXPECT_EQ(waits, expected);
  // A success clears the address; a record quiet for a quarter hour starts over.
  throttle.succeeded("a");
  EXPECT_EQ(throttle.wait_seconds("a", t), 0);
  for (int i = 0; i <= SignInThrottle::kFreeFailures; ++i) throttle.failed("b", t);
  EXPECT_EQ(throttle.wait_seconds("b", t), 1);
  t += 901s;
  throttle.failed("b", t);
  EXPECT_EQ(throttle.wait_seconds("b", t), 0);
}

TEST_F(PanelAccounts, TheAuditTrailOnlyGrows) {
  add("Dave");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().string().c_str(), &raw), SQLITE_OK);
  for (const char* sql : {"UPDATE audit_log SET actor = 'x'", "DELETE FROM audit_log"}) {
    SCOPED_TRACE(sql);
    EXPECT_NE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(raw);
  EXPECT_EQ(audit().size(), 1u);
}

TEST(DatabaseUrl, PasswordsAreMaskedAndStruckFromMessages) {
  struct Case {
    const char* url;
    const char* masked;
  };
  const Case kCases[] = {
      {"postgresql://panel:s3cr%40t@db.example:5432/kestrel", "postgresql://panel:***@db.example:5432/kestrel"},
      {"postgresql://panel@db/kestrel", "postgresql://panel@db/kestrel"},
      {"postgresql:///kestrel?host=/tmp&password=hunter2&sslmode=require",
       "postgresql:///kestrel?host=/tmp&password=***&sslmode=require"},
      {"postgres://a:b@c/d?Password=e", "postgres://a:***@c/d?Password=***"},
      {"postgresql://h/d?mypassword=x", "postgresql://h/d?mypassword=x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_database_url(c.url), c.masked);
  }
  EXPECT_EQ(without_database_secrets("bad token \"s3cr%40t\" or s3cr@t", kCases[0].url), "bad token \"***\" or ***");
  EXPECT_TRUE(is_postgres_url("PostgreSQL://x"));
  EXPECT_FALSE(is_postgres_url("/var/lib/panel.db"));
}

}  // namespace
}  // namespace kestrel
