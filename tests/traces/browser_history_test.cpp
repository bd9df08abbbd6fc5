// Browser histories: the keyword and marketplace rules, the findings made of
// matching rows, the folders each browser keeps its databases in, and whole
// scans over history databases written into a fixture profile (Chromium's
// and Firefox's own table layouts), including hostile and half-written ones.
#include "traces/browser_history.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/text.h"
#include "support/history_db.h"
#include "support/profile.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using test::HistoryRow;
using test::chromium_time;
using test::days_ago;
using test::firefox_time;
using test::write_chromium_history;
using test::write_firefox_places;

// Points the system's temporary folder at a fresh folder for the life of
// the object, so a test can see every temporary copy the scanner leaves.
class ScopedTempFolder {
 public:
  // Saves the current TMP (Windows) or TMPDIR value, and whether it was set, before pointing it at
  // the fresh folder, so the destructor can put it back.
  ScopedTempFolder() : dir_("kestrel-tmp") {
#ifdef _WIN32
    // GetTempPathW reads TMP first.
    wchar_t old[32768] = {};
    // The buffer holds 32768 wide characters, the largest an environment value can be; a zero
    // return is taken as no earlier value.
    had_old_ = GetEnvironmentVariableW(L"TMP", old, 32768) > 0;
    old_ = old;
    SetEnvironmentVariableW(L"TMP", dir_.path().wstring().c_str());
#else
    const char* old = std::getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    // The third argument 1 overwrites a TMPDIR that is already set.
    setenv("TMPDIR", dir_.path().c_str(), 1);
#endif
  }
  // Restores the saved value, or removes the variable when there was none: a null value passed to
  // SetEnvironmentVariableW deletes it, and unsetenv does so elsewhere.
  ~ScopedTempFolder() {
#ifdef _WIN32
    SetEnvironmentVariableW(L"TMP", had_old_ ? old_.c_str() : nullptr);
#else
    if (had_old_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
#endif
  }
  // File names directly inside the folder, not in its subfolders; the list is empty when nothing
  // was left there.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  // Declared first among the members, so it exists before the constructor body reads its path and
  // is destroyed only after the destructor body has restored the variable.
  test::TempDir dir_;
  bool had_old_ = false;
#ifdef _WIN32
  std::wstring old_;
#else
  std::string old_;
#endif
};

// The five ScanHit fields a test pins down, in the order expect_findings compares them.
struct Expected {
  std::string threat_name;
  ThreatLevel level;
  std::string path;
  std::string match_type;
  std::string description;
};

// ASSERT on the count returns early on a mismatch, so the loop never indexes past expected.
// Findings are matched by position, so their order matters, and none may carry ban_days.
void expect_findings(const std::vector<ScanHit>& hits, const std::vector<Expected>& expected) {
  ASSERT_EQ(hits.size(), expected.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE("finding " + std::to_string(i) + ": " + hits[i].path);
    EXPECT_EQ(hits[i].threat_name, expected[i].threat_name);
    EXPECT_EQ(hits[i].level, expected[i].level);
    EXPECT_EQ(hits[i].path, expected[i].path);
    EXPECT_EQ(hits[i].match_type, expected[i].match_type);
    EXPECT_EQ(hits[i].description, expected[i].description);
    EXPECT_FALSE(hits[i].ban_days.has_value());
  }
}

TEST(BrowserHistoryRules, MarketplaceAndCheatKeywords) {
  struct Case {
    const char* text;
    const char* funpay;  // label, or null when no marketplace match
    const char* cheat;   // keyword, or null when no cheat keyword
  };
  // A marketplace label needs the name together with a rule phrase, or a funpay.com or funpay.ru
  // address; the name alone on another site gives nothing. Cheat keywords match ASCII letters in
  // any case, as Meteor, Hack Client and Vape show.
  const Case kCases[] = {
      {"https://funpay.com/chips/ Валюта Minecraft - валюта minecraft", "FunPay: валюта Minecraft", nullptr},
      {"https://funpay.com/lots/ риллики", "FunPay: риллики/монеты", nullptr},
      {"https://FUNPAY.com/orders/ Мои покупки", "FunPay", nullptr},  // capital Cyrillic is not folded
      {"https://funpay.com/orders/ мои покупки", "FunPay: покупки", nullptr},
      {"https://funpay.ru/orders/trade мои продажи", "FunPay: продажи", nullptr},
      {"https://funpay.com/chat/ чат / funpay", "FunPay: чат", nullptr},
      {"купить аккаунт minecraft funpay", "FunPay: аккаунты", nullptr},
      {"funpay: аккаунты майнкрафт", "FunPay: аккаунты", nullptr},
      {"funpay предметы minecraft", "FunPay: предметы", nullptr},
      {"https://funpay.ru/", "FunPay", nullptr},
      {"https://funpay.net/ about funpay", nullptr, nullptr},  // the name alone, off the site, no rule
      {"https://shop.example/ мои покупки", nullptr, nullptr},   // a rule keyword without the name
      {"https://shop.example/ мои покупки cheat", nullptr, "cheat"},
      {"https://wurst-client.example/", nullptr, "wurst"},
      {"Meteor Client for Fabric", nullptr, "meteor"},
      {"best minecraft cheat 2024", nullptr, "minecraft cheat"},
      {"free Hack Client", nullptr, "hack client"},
      {"vape.gg v4", nullptr, "vape"},
      {"some cheat engine tables", nullptr, "cheat"},
      {"dll inject tutorial", nullptr, "inject"},
      {"injectclient download", nullptr, "injectclient"},  // the strong table comes first
      {"https://example.org/ weather", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The sentinel shows that each out-parameter is written only on a match and left as it was
    // otherwise.
    std::string label = "unchanged";
    EXPECT_EQ(match_funpay_history(c.text, label), c.funpay != nullptr);
    EXPECT_EQ(label, c.funpay ? c.funpay : "unchanged");
    std::string keyword = "unchanged";
    EXPECT_EQ(contains_cheat_keyword(c.text, keyword), c.cheat != nullptr);
    EXPECT_EQ(keyword, c.cheat ? c.cheat : "unchanged");
  }
}

TEST(BrowserHistoryRules, RowsBecomeRecords) {
  struct Case {
    const char* url;
    const char* title;
    bool kept;
    const char* category;
    ThreatLevel level;
    const char* keyword;
  };
  const Case kCases[] = {
      {"https://funpay.com/orders/", "мои покупки", true, "FunPay (торговля)", ThreatLevel::high, "FunPay: покупки"},
      // The marketplace takes precedence over a cheat keyword in the same row.
      {"https://funpay.com/lots/cheat", "", true, "FunPay (торговля)", ThreatLevel::high, "FunPay"},
      {"https://forum.example/t/1", "Nursultan client crack", true, "Подозрительная загрузка", ThreatLevel::medium,
       "nursultan"},
      {"https://example.org/", "Weather", false, "", ThreatLevel::medium, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    BrowserHitRaw r;
    // Returns whether the row is kept; the browser name passed in is copied into the record, with
    // url and title kept unchanged.
    ASSERT_EQ(judge_history_row("Chrome", c.url, c.title, r), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(r.browser, "Chrome");
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.keyword, c.keyword);
  }
}

TEST(BrowserHistoryRules, FindingsShowTheTitleCutToWholeCharacters) {
  const std::string ascii90(90, 'a');
  std::string cyrillic;  // 45 two-byte letters: byte 80 starts a letter
  for (int i = 0; i < 45; ++i) cyrillic += "ж";
  std::string odd = "x";  // byte 80 falls inside a letter
  for (int i = 0; i < 45; ++i) odd += "ж";
  // Together the records show the cut: at most 80 bytes, ending on a whole UTF-8 character, and an
  // empty title replaced by the URL cut the same way. The fifth repeats the first record's URL
  // under another browser and title and is dropped.
  const std::vector<BrowserHitRaw> records = {
      {"Chrome", "https://a.example/cheat", ascii90, "cheat", "Подозрительная загрузка", ThreatLevel::medium},
      {"Chrome", "https://b.example/cheat", cyrillic, "cheat", "Подозрительная загрузка", ThreatLevel::medium},
      {"Edge", "https://c.example/cheat", odd, "cheat", "Подозрительная загрузка", ThreatLevel::medium},
      {"Edge", "https://d.example/cheat/" + ascii90, "", "cheat", "Подозрительная загрузка", ThreatLevel::medium},
      {"Edge", "https://a.example/cheat", "again", "cheat", "Подозрительная загрузка", ThreatLevel::medium},
  };
  std::unordered_set<std::string> reported;
  std::vector<ScanHit> hits;
  // emit_hits records what it reports in reported and drops a record already there, so reported
  // can carry over between calls.
  emit_hits(records, reported, hits);
  std::string odd_cut = "x";
  for (int i = 0; i < 39; ++i) odd_cut += "ж";  // 79 bytes: the 40th letter would end at byte 81
  expect_findings(hits, {
      {"Подозрительная загрузка", ThreatLevel::medium, "https://a.example/cheat", "Браузер (Chrome)",
       "История: «cheat» — " + std::string(80, 'a')},
      {"Подозрительная загрузка", ThreatLevel::medium, "https://b.example/cheat", "Браузер (Chrome)",
       "История: «cheat» — " + cyrillic.substr(0, 80)},
      {"Подозрительная загрузка", ThreatLevel::medium, "https://c.example/cheat", "Браузер (Edge)",
       "История: «cheat» — " + odd_cut},
      {"Подозрительная загрузка", ThreatLevel::medium, "https://d.example/cheat/" + ascii90, "Браузер (Edge)",
       "История: «cheat» — " + ("https://d.example/cheat/" + ascii90).substr(0, 80)},
  });
  EXPECT_EQ(reported.size(), 4u);
}

// collect_chromium_histories takes History from the User Data folder itself and from Default, then
// from profile folders; Profile3 without a space, System Profile and a folder holding only Cache
// are left out.
TEST(BrowserHistoryLayout, ProfilesAndInstallations) {
  test::TempDir dir("kestrel-browsers");
  const fs::path data = dir / "User Data";
  for (const char* rel : {"History", "Default/History", "Profile 3/History", "Profile3/History",
                          "System Profile/History", "Guest Profile/History", "Profile 7/Cache"}) {
    test::write_file(data / rel, "x");
  }
  std::vector<fs::path> found;
  collect_chromium_histories(data, found);
  std::vector<fs::path> expected = {data / "History", data / "Default" / "History",
                                    data / "Guest Profile" / "History", data / "Profile 3" / "History"};
  ASSERT_EQ(found.size(), expected.size());
  // The two fixed places first, then the profile folders.
  EXPECT_EQ(found[0], expected[0]);
  EXPECT_EQ(found[1], expected[1]);
  EXPECT_EQ(std::vector<fs::path>(found.begin() + 2, found.end()),
            std::vector<fs::path>(expected.begin() + 2, expected.end()));

  found.clear();
  // A missing User Data folder gives no paths and no exception.
  collect_chromium_histories(dir / "missing", found);
  EXPECT_TRUE(found.empty());

  test::write_file(dir / "Profiles" / "abc.default" / "places.sqlite", "x");
  test::write_file(dir / "Profiles" / "empty.profile" / "prefs.js", "x");
  test::write_file(dir / "Profiles" / "places.sqlite", "a file directly in Profiles is no profile");
  std::vector<NamedHistory> profiles;
  // Firefox profiles are the subfolders holding places.sqlite: a subfolder without one and a
  // places.sqlite lying directly in Profiles give nothing. Each result pairs the browser name
  // passed in with the path.
  collect_firefox_histories(dir / "Profiles", "Firefox", profiles);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].first, "Firefox");
  EXPECT_EQ(profiles[0].second, dir / "Profiles" / "abc.default" / "places.sqlite");

  struct Case {
    const char* folder;
    const char* name;
  };
  // Folder names map to display names as listed; opera gx beta shows as Opera GX, with no Beta.
  const Case kOpera[] = {{"opera stable", "Opera"},          {"opera gx stable", "Opera GX"},
                         {"opera beta", "Opera Beta"},       {"opera developer", "Opera Developer"},
                         {"opera neon", "Opera Neon"},       {"opera gx beta", "Opera GX"}};
  for (const Case& c : kOpera) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(opera_display_name(c.folder), c.name);
  }
}

// A scan over a fixture profile holding histories of several browsers.
class BrowserHistoryScan : public ::testing::Test {
 protected:
  // The local and roaming application-data folders, relative to the fixture profile's home.
  const std::string local = "AppData/Local/";
  const std::string roaming = "AppData/Roaming/";
  // profile is constructed before temp and destroyed after it, since members are destroyed in
  // reverse order.
  test::TestProfile profile;
  ScopedTempFolder temp;

  // profile.make_dir creates the folder rel under the profile; its path is where a test writes a
  // database.
  fs::path at(const std::string& rel) { return profile.make_dir(rel); }
};

TEST_F(BrowserHistoryScan, EveryBrowserLayoutInOrder) {
  const auto recent = days_ago(1);
  // Of the six Chrome rows, the 20-day-old one falls outside the 14-day window, the zero visit
  // time and the plain weather page give nothing, and the untitled row is reported with its URL in
  // place of a title.
  write_chromium_history(at(local + "Google/Chrome/User Data/Default") / "History",
                         {
                             {"https://funpay.com/orders/", std::string("мои покупки"), chromium_time(days_ago(0.5))},
                             {"https://wurst.example/", std::string("Wurst Client"), chromium_time(recent)},
                             {"https://old.example/cheat", std::string("too old"), chromium_time(days_ago(20))},
                             {"https://zero.example/cheat", std::string("never visited"), 0},
                             {"https://example.org/", std::string("nothing here"), chromium_time(recent)},
                             {"https://notitle.example/inject", std::nullopt, chromium_time(days_ago(2))},
                         });
  write_chromium_history(at(local + "Google/Chrome/User Data/Profile 2") / "History",
                         {{"https://liquidbounce.example/", std::string("LiquidBounce"), chromium_time(recent)}});
  // System Profile is not read by the scan, so this row does not show.
  write_chromium_history(at(local + "Google/Chrome/User Data/System Profile") / "History",
                         {{"https://system.example/cheat", std::string("not read"), chromium_time(recent)}});
  // The same page in Edge is reported once, under Chrome (read first).
  write_chromium_history(at(local + "Microsoft/Edge/User Data/Default") / "History",
                         {{"https://wurst.example/", std::string("Wurst again"), chromium_time(recent)},
                          {"https://edge.example/", std::string("ghost client"), chromium_time(recent)}});
  write_chromium_history(at(roaming + "Opera Software/Opera GX Stable") / "History",
                         {{"https://opera.example/", std::string("Vape V4"), chromium_time(recent)}});
  write_chromium_history(at(roaming + "Opera Software/Opera Stable/Default") / "History",
                         {{"https://opera2.example/", std::string("Akrien free"), chromium_time(recent)}});
  // A folder under Opera Software that is not one of Opera's own names is skipped.
  write_chromium_history(at(roaming + "Opera Software/Other Browser") / "History",
                         {{"https://other.example/cheat", std::string("not Opera"), chromium_time(recent)}});
  write_firefox_places(at(roaming + "Mozilla/Firefox/Profiles/abc.default-release") / "places.sqlite",
                       {{"https://ff.example/", std::string("Aristois download"), firefox_time(recent)},
                        {"https://ff-old.example/cheat", std::string("old"), firefox_time(days_ago(15))}});
  write_firefox_places(
      at(local + "Tor Browser/Browser/TorBrowser/Data/Browser/profile.default") / "places.sqlite",
      {{"http://onion.example/", std::string("doomsday client"), firefox_time(recent)}});

  // Visits older than 14 days are left out: the 15- and 20-day rows give no finding.
  const std::vector<ScanHit> hits = scan_browser_history(14);
  const auto medium = ThreatLevel::medium;
  const std::string sus = "Подозрительная загрузка";
  // Findings follow the browsers in this order: Chrome Default then Profile 2, Edge, Opera GX,
  // Opera, Firefox and Tor Browser.
  expect_findings(hits, {
      {"FunPay (торговля)", ThreatLevel::high, "https://funpay.com/orders/", "Браузер (Chrome)",
       "История: «FunPay: покупки» — мои покупки"},
      {sus, medium, "https://wurst.example/", "Браузер (Chrome)", "История: «wurst» — Wurst Client"},
      {sus, medium, "https://notitle.example/inject", "Браузер (Chrome)",
       "История: «inject» — https://notitle.example/inject"},
      {sus, medium, "https://liquidbounce.example/", "Браузер (Chrome)",
       "История: «liquidbounce» — LiquidBounce"},
      {sus, medium, "https://edge.example/", "Браузер (Edge)", "История: «ghost client» — ghost client"},
      {sus, medium, "https://opera.example/", "Браузер (Opera GX)", "История: «vape» — Vape V4"},
      {sus, medium, "https://opera2.example/", "Браузер (Opera)", "История: «akrien» — Akrien free"},
      {sus, medium, "https://ff.example/", "Браузер (Firefox)", "История: «aristois» — Aristois download"},
      {sus, medium, "http://onion.example/", "Браузер (Tor Browser)",
       "История: «doomsday» — doomsday client"},
  });
  // An empty folder means every temporary copy made during the scan was removed.
  EXPECT_TRUE(temp.leftovers().empty()) << "temporary copies left behind";
}

TEST_F(BrowserHistoryScan, NoBrowsersNoFindingsNoTemporaryFiles) {
  // With no browser folders in the profile the scan returns nothing and creates no temporary file.
  EXPECT_TRUE(scan_browser_history(14).empty());
  EXPECT_TRUE(temp.leftovers().empty());
}

// The visit exists only in places.sqlite-wal, so it is found only if the scan reads the WAL along
// with the database.
TEST_F(BrowserHistoryScan, FirefoxVisitsStillInTheWriteAheadLogAreRead) {
  const fs::path places = at(roaming + "Mozilla/Firefox/Profiles/running.default") / "places.sqlite";
  write_firefox_places(places, {{"https://running.example/", std::string("Meteor Client"),
                                 firefox_time(days_ago(0.01))}},
                       /*visits_in_wal=*/true);
  // += appends to the file name, giving places.sqlite-wal beside the database; operator/ would
  // make a child path instead.
  fs::path wal = places;
  wal += "-wal";
  ASSERT_TRUE(fs::exists(wal));
  {
    // The fixture is what it claims: the main file alone has no visit yet.
    test::TempDir alone("kestrel-main-only");
    // Only the main file is copied, so SQLite has no WAL to replay and finds the visits table
    // empty.
    fs::copy_file(places, alone / "places.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_to_utf8(alone / "places.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM moz_historyvisits", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  const std::vector<ScanHit> hits = scan_browser_history(14);
  // The one visit, read from the WAL, gives exactly one finding.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "https://running.example/");
  EXPECT_EQ(hits[0].description, "История: «meteor» — Meteor Client");
  EXPECT_TRUE(temp.leftovers().empty()) << "the copy's -wal and -shm must go too";
  // The browser's own files are left as they were.
  EXPECT_TRUE(fs::exists(wal));
}

// Every broken History under Chrome is passed over without ending the scan, and Edge's database
// after them is still read.
TEST_F(BrowserHistoryScan, HostileAndBrokenDatabasesAreSkipped) {
  // A urls view that never ends: reading it in place would hang the scan.
  const fs::path chrome = at(local + "Google/Chrome/User Data/Default") / "History";
  // The recursive CTE has no stopping condition, so the view yields rows without end.
  test::exec_sql(chrome,
                 "CREATE VIEW urls AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                 "SELECT 'https://cheat.example/' || i AS url, 'cheat' AS title, "
                 "13400000000000000 + i AS last_visit_time FROM n;");
  // Not a database at all; an empty file; a database of another schema.
  profile.write(local + "Google/Chrome/User Data/Profile 1/History", "this is not an SQLite file");
  profile.write(local + "Google/Chrome/User Data/Profile 2/History", "");
  // A valid SQLite file that has no urls table.
  test::exec_sql(at(local + "Google/Chrome/User Data/Profile 3") / "History", "CREATE TABLE other(x);");
  // A readable one after them.
  write_chromium_history(at(local + "Microsoft/Edge/User Data/Default") / "History",
                         {{"https://after.example/", std::string("Matix"), chromium_time(days_ago(1))}});

  // Only the readable Edge database gives a finding.
  const std::vector<ScanHit> hits = scan_browser_history(14);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "https://after.example/");
  EXPECT_EQ(hits[0].match_type, "Браузер (Edge)");
  EXPECT_TRUE(temp.leftovers().empty());
}

// A zero-millisecond deadline abandons the query and yields nothing rather than part of the rows;
// with the default deadline the 20000 in-window rows come back capped at 8000.
TEST_F(BrowserHistoryScan, AQueryPastItsDeadlineIsAbandoned) {
  // Enough rows that sorting them runs well past the first progress check.
  const fs::path history = at(local + "Google/Chrome/User Data/Default") / "History";
  // Writes the Chromium tables with no rows, then fills urls with 20000 rows timed a day ago plus
  // i, all inside the 14-day window.
  write_chromium_history(history, {});
  test::exec_sql(history,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                 "INSERT INTO urls(url, title, last_visit_time) "
                 "SELECT 'https://cheat.example/' || i, 'cheat', " +
                     std::to_string(chromium_time(days_ago(1))) + " + i FROM n;");
  EXPECT_TRUE(query_history_db(history, "Chrome", 14, std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(query_history_db(history, "Chrome", 14).size(), 8000u) << "the newest 8000 rows";
  EXPECT_TRUE(temp.leftovers().empty());
}

}  // namespace
}  // namespace kestrel
