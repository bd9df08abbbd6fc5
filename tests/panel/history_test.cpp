// The whole history on the server: searching and paging every stored
// report, one report by its id, a player's other reports, the counters by
// verdict, the severity counts kept beside each report (also for reports
// stored before they were kept), and where an access key stands.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "panel/json_fields.h"
#include "panel/migrations.h"
#include "panel/panel.h"
#include "panel/panel_db_fixture.h"
#include "panel/report_summary.h"
#include "panel/web_db.h"

namespace kestrel {
namespace {

using nlohmann::json;

// Drives the panel's history endpoints end to end through handle_request, using a fixture that
// wires a PanelContext to the test database and the bearer token kToken. Tests store reports
// directly in the database with report(), then query them over HTTP with call() or search() and
// compare the returned id lists, usually newest first. Some tests advance `now` to order reports
// in time or to age keys past their limits. Two tests stand alone: one checks the one-pass
// severity counter and the intake's array reader against a full JSON parse, and one builds an
// early-schema database file by hand and reads its old rows through WebDb.
constexpr const char* kToken = "history-test-token-0123456789abcdef0123456789abcdef0123456789";

// Status and parsed body of one handled request; body is a discarded JSON value when the answer
// text does not parse.
struct Answer {
  int status = 0;
  json body;
};

class History : public test::PanelDbTest {
 protected:
  // The base SetUp must run first, because db() is only usable after it and the context keeps a
  // pointer to it.
  void SetUp() override {
    PanelDbTest::SetUp();
    context_.token = kToken;
    context_.db = &db();
  }

  // Builds an HttpRequest and passes it to handle_request with the fixture's context. Moderator
  // requests carry the bearer token; passing moderator=false sends no Authorization header, which
  // the 401 checks rely on.
  Answer call(const std::string& path, bool post = false, const std::string& body = "",
              const std::string& address = "127.0.0.1", bool moderator = true) {
    HttpRequest req;
    req.is_get = !post;
    req.is_post = post;
    req.path = path;
    req.body = body;
    req.client_address = address;
    if (moderator) req.headers = std::string("Authorization: Bearer ") + kToken;
    const HttpAnswer a = handle_request(req, context_);
    // Parsing with exceptions off means a non-JSON answer gives a discarded value instead of
    // throwing, so the status can still be checked.
    return {a.status, json::parse(a.body, nullptr, false)};
  }

  // Stores a report directly in the database, bypassing HTTP, and returns its id. The EXPECT flags
  // a failed save without stopping the test.
  int report(const std::string& key, const std::string& names, const std::string& host, const std::string& ip,
             const std::string& hwid, const std::string& threats = "[]") {
    const int id = db().save_scan(key, names, threats, 0, 0, false, host, ip, hwid).id;
    EXPECT_GT(id, 0);
    return id;
  }

  static std::vector<int> ids(const json& answer) {
    std::vector<int> out;
    // Error answers carry no "logs" member, so they yield an empty list rather than a JSON access
    // error.
    if (!answer.contains("logs")) return out;
    for (const auto& row : answer["logs"]) out.push_back(row["id"].get<int>());
    return out;
  }

  // The query string is appended raw, so callers must percent-encode it themselves, as the %25,
  // %5C and %20 cases below do.
  std::vector<int> search(const std::string& query) { return ids(call("/api/scans?" + query).body); }

  PanelContext context_;
};

// Search is a case-insensitive substring match over key, accounts, computer name, IP and hardware
// id. Percent and underscore are matched as literal characters, not as patterns.
TEST_F(History, SearchMatchesEachFieldWithoutCaseAndWildcardsLiterally) {
  const int steve = report("KC-AAAA-0000-0001", R"(["Steve"])", "PLAYER-PC", "10.0.0.5", "HW-AAA");
  // The % in this computer name and in the next report's hardware id makes a literal-percent
  // search match exactly these two rows.
  const int notch = report("KC-BBBB-0000-0002", R"(["Notch_1"])", "LAB%PC", "10.0.9.9", "HW-BBB");
  const int alex = report("KC-CCCC-0000-0003", R"(["alex"])", "OFFICE", "192.168.1.23", "hw-ccc-100%");
  // This report differs from the one above only where that one has a _ or a %, so a pattern-style
  // match would wrongly include it.
  const int plain = report("KC-DDDD-0000-0004", R"(["Notch1"])", "LABXPC", "172.16.0.1", "HWXCCC");

  struct Case {
    const char* name;
    const char* q;
    std::vector<int> expected;  // newest first
  };
  // %25 decodes to %, %5C to a backslash and %20%20 to two spaces. A blank query returns all four
  // reports, newest first.
  const Case kCases[] = {
      {"an account, other case", "STEVE", {steve}},
      {"a computer name, other case", "player-pc", {steve}},
      {"an IP fragment", "192.168.", {alex}},
      {"a hardware id, other case", "hw-bbb", {notch}},
      {"a key fragment", "cccc-0000", {alex}},
      {"percent is a percent", "%25", {alex, notch}},
      {"underscore is an underscore", "notch_", {notch}},
      {"a backslash matches nothing here", "%5C", {}},
      {"nothing", "no-such-player", {}},
      {"blank is everything", "%20%20", {plain, alex, notch, steve}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search(std::string("q=") + c.q), c.expected);
  }
}

TEST_F(History, PagesNewestFirstWithACursorAndBoundedLimits) {
  std::vector<int> all;
  // The seven inserts take 4 distinct seconds: i=0,1 share one, 2,3 the next, and so on. Ordering
  // must therefore break ties within a second, with the later insert first.
  for (int i = 0; i < 7; ++i) {
    // Two reports a second: the later insert of a second is the newer.
    if (i % 2 == 0) now += 1;
    // Inserting at the front keeps `all` newest first, the order the list returns.
    all.insert(all.begin(), report("KC-PAGE-0000-000" + std::to_string(i), "[]", "PC", "", ""));
  }
  std::vector<int> seen;
  int before = 0;
  for (int page = 0; page < 3; ++page) {
    // Each later page passes the last id seen as `before`. Three pages of limit 3 return 3, 3 and
    // 1 rows, so "more" is true only after pages 0 and 1.
    const Answer a = call("/api/scans?limit=3" + (before ? "&before=" + std::to_string(before) : std::string()));
    ASSERT_EQ(a.status, 200);
    for (const int id : ids(a.body)) seen.push_back(id);
    EXPECT_EQ(a.body["more"].get<bool>(), page < 2) << page;
    before = seen.back();
  }
  EXPECT_EQ(seen, all);

  // A cursor whose report was deleted meanwhile still pages on.
  ASSERT_TRUE(db().delete_scan(all[2]));
  // all[2] no longer exists, but the rows older than it (all[3], all[4]) still come back. The
  // cursor bounds a position and need not name a stored row.
  EXPECT_EQ(search("limit=2&before=" + std::to_string(all[2])), (std::vector<int>{all[3], all[4]}));

  struct Case {
    const char* name;
    const char* query;
    int status;
  };
  // Valid limits run from 1 to 500. A cursor must be a non-negative number small enough to parse.
  // Each 400 answer carries a "detail" message.
  const Case kCases[] = {
      {"the largest page", "limit=500", 200}, {"no page", "limit=0", 400},
      {"too large a page", "limit=501", 400}, {"a word for a limit", "limit=ten", 400},
      {"a negative cursor", "before=-1", 400}, {"a word for a cursor", "before=abc", 400},
      {"a huge cursor", "before=99999999999", 400}, {"an unknown verdict", "verdict=maybe", 400},
      {"every verdict", "verdict=all", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer a = call(std::string("/api/scans?") + c.query);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 400) {
      EXPECT_TRUE(a.body.contains("detail"));
    }
  }
  // Without the bearer token the list answers 401.
  EXPECT_EQ(call("/api/scans?limit=5", false, "", "127.0.0.1", false).status, 401);
}

TEST_F(History, FiltersAndCountsByTheLastVerdictOverEveryReport) {
  std::vector<int> banned, cleaned, pending;
  // Of 230 reports, i%10==0 gives 23 banned, i%10==1 gives 23 banned then cleaned, i%10==2 gives
  // 23 with a verdict lacking a decision, and the other 161 stay pending.
  for (int i = 0; i < 230; ++i) {
    const int id = report("KC-VERD-" + std::to_string(1000 + i), "[]", "PC", "", "");
    if (i % 10 == 0) {
      ASSERT_TRUE(db().append_verdict(id, R"({"decision":"ban","days":30})"));
      banned.insert(banned.begin(), id);
    } else if (i % 10 == 1) {
      // Cleared after a first ban: the last verdict counts.
      ASSERT_TRUE(db().append_verdict(id, R"({"decision":"ban"})"));
      ASSERT_TRUE(db().append_verdict(id, R"({"decision":"clean","comment":"ложное"})"));
      cleaned.insert(cleaned.begin(), id);
    } else if (i % 10 == 2) {
      // A verdict without a "decision" is counted under "decided" in the stats, but matches
      // neither ban, clean nor pending below.
      ASSERT_TRUE(db().append_verdict(id, R"({"note":"old form"})"));
    } else {
      pending.insert(pending.begin(), id);
    }
  }
  EXPECT_EQ(search("verdict=ban&limit=500"), banned);
  EXPECT_EQ(search("verdict=clean&limit=500"), cleaned);
  EXPECT_EQ(search("verdict=pending&limit=500"), pending);
  // "none" is accepted as another name for the pending filter.
  EXPECT_EQ(search("verdict=none&limit=500"), pending);

  const Answer stats = call("/api/scans/stats");
  ASSERT_EQ(stats.status, 200);
  // Here "decided" holds the 23 decision-less verdicts. Cleared reports count only under clean,
  // because the last verdict wins.
  EXPECT_EQ(stats.body, json::parse(R"({"all":230,"pending":161,"ban":23,"clean":23,"decided":23})"));

  // The counters follow every change, also one made by another program.
  ASSERT_TRUE(db().append_verdict(pending.front(), R"({"decision":"clean"})"));
  EXPECT_EQ(call("/api/scans/stats").body["clean"], 24);
  // A raw SQL delete, bypassing WebDb, removes the 23 banned rows. The stats then read 207 in
  // total, with pending and clean unchanged from the step before.
  exec_sql("DELETE FROM scan_logs WHERE decision = 'ban'");
  EXPECT_EQ(call("/api/scans/stats").body, json::parse(R"({"all":207,"pending":160,"ban":0,"clean":24,"decided":23})"));
}

TEST_F(History, OpensAnyReportByItsId) {
  // More than 200 newer reports follow, so a lookup by id must reach a row far from the newest
  // page.
  const int old = report("KC-OPEN-0000-0001", R"(["Steve"])", "PC", "", "HW-OLD",
                         R"([{"threat_name":"Wurst","level":"critical"}])");
  for (int i = 0; i < 205; ++i) report("KC-OPEN-1111-" + std::to_string(1000 + i), "[]", "PC", "", "");

  const Answer found = call("/api/scans/" + std::to_string(old));
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.body["id"], old);
  EXPECT_EQ(found.body["hwid"], "HW-OLD");
  EXPECT_EQ(found.body["threats"][0]["threat_name"], "Wurst");

  struct Case {
    const char* path;
    int status;
  };
  // A numeric id with no row gives 404, including 0. Anything that is not a plain non-negative
  // number, an empty id or an unknown trailing segment gives 400.
  const Case kCases[] = {
      {"/api/scans/999999", 404}, {"/api/scans/0", 404},           {"/api/scans/abc", 400},
      {"/api/scans/12x", 400},    {"/api/scans/-1", 400},          {"/api/scans/", 400},
      {"/api/scans/1/other", 400}, {"/api/scans/x/related", 400}, {"/api/scans/999999/related", 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call(c.path).status, c.status);
  }
}

TEST_F(History, CountsFindingsBySeverityWhenAReportIsStored) {
  // Two critical (one needs trimming and lower-casing), one medium and one low. The unknown level,
  // the missing level and the bare string all count as high: 3.
  const int id = report("KC-SEVR-0000-0001", "[]", "PC", "", "",
                        R"([{"level":"critical"},{"level":" Critical "},{"level":"medium"},{"level":"low"},)"
                        R"({"level":"bogus"},{"name":"no level"},"text finding"])");
  const Answer list = call("/api/scans");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(ids(list.body), std::vector<int>{id});
  EXPECT_EQ(list.body["logs"][0]["severity"], json::parse(R"({"critical":2,"high":3,"medium":1,"low":1})"));
}

// The counts are taken in one pass over the text, from the stored findings
// or by the intake while it checks a submission's array; both must be what
// reading the whole document gives, whatever the findings hold.
TEST(FindingLevels, OnePassCountsAsTheWholeDocument) {
  // Reference count from a full parse. The level is trimmed and lower-cased, and any finding
  // without one of the four known levels counts as high, including non-objects, non-string levels
  // and the empty level.
  const auto by_document = [](const std::string& text) {
    std::map<std::string, int> out{{"critical", 0}, {"high", 0}, {"medium", 0}, {"low", 0}};
    for (const auto& f : json::parse(text)) {
      std::string level;
      if (f.is_object() && f.contains("level") && f["level"].is_string()) level = f["level"].get<std::string>();
      level.erase(0, level.find_first_not_of(" \t\r\n"));
      level.erase(level.find_last_not_of(" \t\r\n") + 1);
      for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names outside the four keys go to "high", so the map never grows beyond them.
      ++out[out.count(level) != 0 && level != "high" ? level : "high"];
    }
    return out;
  };
  const char* const kCases[] = {
      R"([])",
      R"( [ {"level":"critical"} , {"level" : "LOW"} ] )",
      R"([{"path":"C:\\a\"level\":\"critical\"}","level":"medium"}])",
      R"([{"description":"{\"level\":\"low\"}","level":"high"},{"level":"critical","x":{"level":"low"}}])",
      R"([{"x":["level","critical"],"level":"low"},{"level":5},{"level":null},{"level":{"a":"critical"}}])",
      R"([1,-2.5e3,true,false,null,"critical",["critical"],{"level":"critical"}])",
      R"([{"level":"low","level":"critical"},{"at":"2026-12-13T22:50:24Z","level":"Medium"}])",
      R"([{"threat_name":"Wurst","level":"critical","path":"C:\\Users\\Игорь\\mods\\w.jar","ban_days":30}])",
      R"([{},{"level":""},{"LEVEL":"critical"},{"level":" low\t"}])",
      // Backslashes just before a quote: an even run ends the string, an odd
      // one escapes the quote.
      R"([{"path":"C:\\mods\\","level":"low"},{"d":"a\\\"b\"","level":"medium"},{"e":"\\","level":"critical"}])",
      R"([{"d":"\"level\":\"low\"","level":"critical"},{"d":"\\\\\"},{\"level\":\"low","level":"medium"}])",
      R"([{"level":"crit\u0069cal"},{"level":"\u004cow"},[{"level":"low"}],{"a":[{"level":"low"}],"level":"medium"}])",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    const FindingCounts counts = count_finding_levels(text);
    const auto expected = by_document(text);
    EXPECT_EQ(counts.critical, expected.at("critical"));
    EXPECT_EQ(counts.high, expected.at("high"));
    EXPECT_EQ(counts.medium, expected.at("medium"));
    EXPECT_EQ(counts.low, expected.at("low"));
    // The intake reads the same array as the "threats" member of a wrapping object. It must accept
    // it as well formed and give the same four counts.
    const JsonArrayMember intake = json_array_member(std::string(R"({"threats":)") + text + "}", "threats");
    ASSERT_TRUE(intake.well_formed);
    EXPECT_EQ(intake.levels.critical, expected.at("critical"));
    EXPECT_EQ(intake.levels.high, expected.at("high"));
    EXPECT_EQ(intake.levels.medium, expected.at("medium"));
    EXPECT_EQ(intake.levels.low, expected.at("low"));
  }
}

// A database as the panel kept it before the summaries: the first two steps
// of the schema and reports with findings and verdicts.
TEST(HistoryMigration, FillsTheSummariesOfReportsStoredBefore) {
  // Builds the database file by hand with only the early schema steps, then opens it through WebDb
  // to check the rows stored before the summaries.
  test::TempDir dir{"kestrel-history-migration"};
  const auto path = dir.path() / "kestrelchecker.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
  std::string sql = "CREATE TABLE schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT '');";
  for (const Migration& step : panel_migrations()) {
    // Stops at the first step numbered above 2, which relies on panel_migrations() listing steps
    // in ascending order.
    if (step.number > 2) break;
    sql += step.sqlite;
    sql += "INSERT INTO schema_migrations (number) VALUES (" + std::to_string(step.number) + ");";
  }
  // Row 2 holds text that is not JSON for both its findings and its verdicts. Rows 1 and 3 share a
  // hardware id, and rows 1 and 2 share an account that differs only in case.
  sql +=
      "INSERT INTO scan_logs (id, key_code, usernames, threats_json, threats_count, hwid, verdicts, scanned_at) VALUES "
      "(1, 'KC-OLD1-0000-0001', '[\"Steve\"]', '[{\"level\":\"critical\"},{\"level\":\"low\"},{\"level\":\"low\"}]', "
      "3, 'HW-1', '[{\"decision\":\"ban\"}]', '2024-01-01T00:00:00Z'),"
      "(2, 'KC-OLD2-0000-0002', '[\"STEVE\"]', 'not json', 0, 'HW-2', 'not json either', '2024-01-02T00:00:00Z'),"
      "(3, 'KC-OLD3-0000-0003', '[]', '[{\"level\":\"high\"}]', 1, 'HW-1', '[]', '2024-01-03T00:00:00Z');";
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_close(raw);

  WebDb db(path);
  ASSERT_TRUE(db.open());
  // Rows come back newest first by id: 3, 2, 1. Every row has a partner, so all are marked
  // repeated.
  const json list = json::parse(db.list_scans_json(200));
  ASSERT_EQ(list["logs"].size(), 3u);
  struct Case {
    int id;
    const char* severity;
    bool repeated;
  };
  const Case kCases[] = {
      {3, R"({"critical":0,"high":1,"medium":0,"low":0})", true},  // HW-1 as report 1
      {2, R"({"critical":0,"high":0,"medium":0,"low":0})", true},  // Steve as report 1
      {1, R"({"critical":1,"high":0,"medium":0,"low":2})", true},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kCases[i].id);
    EXPECT_EQ(list["logs"][i]["id"], kCases[i].id);
    EXPECT_EQ(list["logs"][i]["severity"], json::parse(kCases[i].severity));
    EXPECT_EQ(list["logs"][i]["repeated"], kCases[i].repeated);
  }
  ScanStats stats;
  ASSERT_TRUE(db.scan_stats(stats));
  // Verdicts that are no array read as none, as the pages read them.
  EXPECT_EQ(stats.ban, 1);
  EXPECT_EQ(stats.pending, 2);
  EXPECT_EQ(stats.other, 0);
  std::string found;
  // The search is case-insensitive, so "steve" finds rows 1 and 2, and "hw-1" finds rows 1 and 3.
  ASSERT_TRUE(db.search_scans_json({"steve", "", 0, 10}, found));
  EXPECT_EQ(json::parse(found)["logs"].size(), 2u);
  ASSERT_TRUE(db.search_scans_json({"hw-1", "", 0, 10}, found));
  EXPECT_EQ(json::parse(found)["logs"].size(), 2u);
  std::string related;
  // Row 1 relates to row 2 by account and to row 3 by hardware id.
  ASSERT_TRUE(db.related_scans_json(1, 0, 10, related));
  EXPECT_EQ(json::parse(related)["logs"].size(), 2u);
}

TEST_F(History, RelatedReportsComeFromEveryReportByHardwareIdComputerOrAccount) {
  const int subject = report("KC-RELA-0000-0001", R"(["Steve","Alex"])", "PLAYER-PC", "", "HW-SUBJECT");
  const int same_hwid = report("KC-RELA-0000-0002", "[]", "OTHER-PC", "", "HW-SUBJECT");
  const int lone = report("KC-RELA-0000-0003", R"(["Nobody"])", "ELSEWHERE", "", "HW-LONE");
  // 250 filler reports with their own hardware id separate the early matches from the later ones,
  // so related reports must be found across all stored rows.
  for (int i = 0; i < 250; ++i) report("KC-FILL-" + std::to_string(10000 + i), "[]", "FILL", "", "HW-FILL");
  const int same_account = report("KC-RELA-0000-0004", R"(["steve"])", "THIRD-PC", "", "HW-3");
  const int same_host = report("KC-RELA-0000-0005", "[]", "PLAYER-PC", "", "HW-4");
  const int no_hwid = report("KC-RELA-0000-0006", "[]", "X", "", "");
  report("KC-RELA-0000-0007", "[]", "Y", "", "");

  const std::string path = "/api/scans/" + std::to_string(subject) + "/related";
  const Answer all = call(path);
  ASSERT_EQ(all.status, 200);
  // Newest first: same computer name, same account (matched without case), same hardware id. The
  // report with an unrelated name, host and id is absent.
  EXPECT_EQ(ids(all.body), (std::vector<int>{same_host, same_account, same_hwid}));
  EXPECT_EQ(all.body["more"], false);

  const Answer first = call(path + "?limit=2");
  EXPECT_EQ(ids(first.body), (std::vector<int>{same_host, same_account}));
  EXPECT_EQ(first.body["more"], true);
  // The cursor works as in the main list: after same_account only same_hwid remains.
  EXPECT_EQ(ids(call(path + "?limit=2&before=" + std::to_string(same_account)).body), std::vector<int>{same_hwid});
  EXPECT_EQ(call(path + "?limit=0").status, 400);

  // An empty hardware id or account list relates nothing.
  EXPECT_EQ(ids(call("/api/scans/" + std::to_string(no_hwid) + "/related").body), std::vector<int>{});

  // The list marks rows that have others; a deleted report no longer counts.
  const json rows = call("/api/scans?q=KC-RELA&limit=10").body;
  std::map<int, bool> repeated;
  for (const auto& row : rows["logs"]) repeated[row["id"].get<int>()] = row["repeated"].get<bool>();
  EXPECT_TRUE(repeated[subject]);
  EXPECT_TRUE(repeated[same_account]);
  EXPECT_FALSE(repeated[lone]);
  EXPECT_FALSE(repeated[no_hwid]);
  // After deletion the row drops out of the related list at once.
  ASSERT_TRUE(db().delete_scan(same_account));
  EXPECT_EQ(ids(call(path).body), (std::vector<int>{same_host, same_hwid}));
}

TEST_F(History, AKeyWalksFromWaitingToEnteredToReportReceived) {
  // A moderator POST with an empty JSON object creates a key. The new key starts waiting with 900
  // seconds left and no entry time.
  const Answer generated = call("/api/keys/generate", true, "{}");
  ASSERT_EQ(generated.status, 200);
  const std::string key = generated.body["key"];
  const std::string key_path = "/api/keys/" + key;

  Answer state = call(key_path);
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(state.body["state"], "waiting");
  EXPECT_EQ(state.body["seconds_left"], 900);
  EXPECT_EQ(state.body["entered_at"], "");

  now += 600;
  // Consuming a key needs no moderator token. The request comes from another address, which the
  // state then reports as entered_from.
  ASSERT_EQ(call("/api/keys/consume", true, "{\"key\":\"" + key + "\"}", "203.0.113.7", false).status, 200);
  // Long past the key's 15 minutes: entered, so the report is still awaited.
  now += 3600;
  state = call(key_path);
  EXPECT_EQ(state.body["state"], "entered");
  EXPECT_EQ(state.body["entered_at"], "2023-11-14T22:23:20Z");
  EXPECT_EQ(state.body["entered_from"], "203.0.113.7");
  EXPECT_EQ(state.body["reports"], 0);

  // A report saved under the key moves it to report_received, with that report's id and a count of
  // 1.
  const int id = report(key, "[]", "PC", "", "");
  state = call(key_path);
  EXPECT_EQ(state.body["state"], "report_received");
  EXPECT_EQ(state.body["report_id"], id);
  EXPECT_EQ(state.body["reports"], 1);
  // Lower case in the address, as a person may type it.
  std::string lower = key;
  // Lower-casing the key copy tests that key lookup ignores case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("/api/keys/" + lower).body["state"], "report_received");
}

TEST_F(History, AKeyExpiresUnenteredOrWhenItsReportWindowClosesEmpty) {
  std::string created, expires;
  // Keys generated directly in the database start the same 900-second clock as ones made over
  // HTTP.
  const std::string unentered = db().generate_key(created, expires);
  const std::string entered = db().generate_key(created, expires);
  ASSERT_TRUE(db().consume_key(entered));
  // 901 seconds is one past the life of an unentered key, so that key expires while the entered
  // one stays entered.
  now += 901;
  EXPECT_EQ(call("/api/keys/" + unentered).body["state"], "expired");
  EXPECT_EQ(call("/api/keys/" + entered).body["state"], "entered");
  // Adding the submit window on top means the entered key's report window has closed with no
  // report, so it reads expired.
  now += kSubmitWindowSeconds;
  EXPECT_EQ(call("/api/keys/" + entered).body["state"], "expired");

  EXPECT_EQ(call("/api/keys/KC-0000-0000-0000").status, 404);
  // A GET on the generate path is handled as a lookup and finds no such key, rather than creating
  // one.
  EXPECT_EQ(call("/api/keys/generate").status, 404);
  EXPECT_EQ(call("/api/keys/" + unentered, false, "", "127.0.0.1", false).status, 401);
}

}  // namespace
}  // namespace kestrel
