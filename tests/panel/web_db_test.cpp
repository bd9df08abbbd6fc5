// The panel's database over a real SQLite file in a temporary folder, with a
// clock the test sets.
#include "panel/web_db.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/time.h"
#include "panel/migrations.h"
#include "panel/packed_text.h"
#include "panel/panel_db_fixture.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::PanelDbTest;

using WebDb = PanelDbTest;

TEST(AccessKey, EveryDigitIsRandom) {
  const std::regex form("KC-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");
  std::set<std::string> keys;
  std::set<char> seen_at[17];
  for (int i = 0; i < 2000; ++i) {
    const std::string key = new_access_key();
    ASSERT_TRUE(std::regex_match(key, form)) << key;
    keys.insert(key);
    for (size_t p = 0; p < key.size(); ++p) seen_at[p].insert(key[p]);
  }
  EXPECT_EQ(keys.size(), 2000u);
  // Every digit position takes every value: no character of the key is
  // fixed or follows from the others.
  for (size_t p : {3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 16u}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(seen_at[p].size(), 16u);
  }
}

TEST_F(WebDb, GeneratedKeysAreStoredForNineHundredSeconds) {
  std::set<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    std::string created, expires;
    const std::string key = db().generate_key(created, expires);
    ASSERT_EQ(key.size(), 17u);
    EXPECT_EQ(created, format_utc_timestamp(now));
    EXPECT_EQ(expires, format_utc_timestamp(now + 900));
    keys.insert(key);
    std::string error, expires_at;
    EXPECT_TRUE(db().validate_key(key, error, expires_at)) << error;
    EXPECT_EQ(expires_at, expires);
  }
  EXPECT_EQ(keys.size(), 10u);
}

TEST_F(WebDb, KeyLifeAndConsumption) {
  std::string created, expires;
  const std::string key = db().generate_key(created, expires);
  const std::int64_t t0 = now;
  struct Step {
    const char* name;
    std::int64_t at;
    std::string key;
    bool consume;  // else validate
    bool result;
    const char* error;
  };
  const Step kSteps[] = {
      {"never generated", t0, "KC-0000-0000-0000", false, false, "Ключ не найден"},
      {"keys are case-sensitive here", t0, "kc" + key.substr(2), false, false, "Ключ не найден"},
      {"usable at once", t0, key, false, true, ""},
      {"usable in the second it expires", t0 + 900, key, false, true, ""},
      {"expired one second later", t0 + 901, key, false, false, "Срок действия ключа истёк"},
      {"expired keys cannot be consumed", t0 + 901, key, true, false, ""},
      {"consumed within its life", t0 + 900, key, true, true, ""},
      {"consumed twice", t0 + 900, key, true, false, ""},
      {"consumed is reported first, even after expiry", t0 + 5000, key, false, false, "Ключ уже использован"},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    now = s.at;
    if (s.consume) {
      EXPECT_EQ(db().consume_key(s.key), s.result);
    } else {
      std::string error, expires_at;
      EXPECT_EQ(db().validate_key(s.key, error, expires_at), s.result);
      EXPECT_EQ(error, s.error);
      if (s.key == key) {
        EXPECT_EQ(expires_at, expires);
      }
    }
  }
}

TEST_F(WebDb, SubmissionWindowIsTwentyFourHoursAfterConsumption) {
  std::string created, expires;
  const std::string key = db().generate_key(created, expires);
  EXPECT_FALSE(db().can_submit(key));  // generated, not consumed
  EXPECT_FALSE(db().can_submit("KC-0000-0000-0000"));
  now += 100;
  ASSERT_TRUE(db().consume_key(key));
  const std::int64_t used = now;
  struct Case {
    std::int64_t at;
    bool allowed;
  };
  // The key's own 900 seconds play no part here.
  const Case kCases[] = {{used, true}, {used + 901, true}, {used + 86400, true}, {used + 86401, false},
                         {used - 3600, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at - used);
    now = c.at;
    EXPECT_EQ(db().can_submit(key), c.allowed);
  }
}

TEST_F(WebDb, UnreadableConsumptionTimeStillAdmitsReports) {
  std::string created, expires;
  const std::string key = db().generate_key(created, expires);
  ASSERT_TRUE(db().consume_key(key));
  for (const char* used_at : {"2023-11-14", "garbage text here....."}) {
    SCOPED_TRACE(used_at);
    exec_sql("UPDATE access_keys SET used_at = '" + std::string(used_at) + "'");
    now += 10 * 86400;
    EXPECT_TRUE(db().can_submit(key));
  }
  exec_sql("UPDATE access_keys SET used_at = NULL");
  EXPECT_FALSE(db().can_submit(key));
}

TEST_F(WebDb, SavesAndReadsReportsBack) {
  const int id = db().save_scan("KC-AAAA-BBBB-CCCC", R"(["Steve"])", R"([{"threat_name":"X"}])", 1, 1234, true,
                                  "DESKTOP-1", "192.168.1.5", "hw-id")
                     .id;
  ASSERT_GT(id, 0);
  WebScanLog log;
  ASSERT_TRUE(db().get_scan_by_id(id, log));
  EXPECT_EQ(log.id, id);
  EXPECT_EQ(log.key_code, "KC-AAAA-BBBB-CCCC");
  EXPECT_EQ(log.usernames, R"(["Steve"])");
  EXPECT_EQ(log.threats_json, R"([{"threat_name":"X"}])");
  EXPECT_EQ(log.threats_count, 1);
  EXPECT_EQ(log.files_checked, 1234);
  EXPECT_TRUE(log.deep_scan);
  EXPECT_EQ(log.hostname, "DESKTOP-1");
  EXPECT_EQ(log.device_ip, "192.168.1.5");
  EXPECT_EQ(log.hwid, "hw-id");
  EXPECT_EQ(log.verdicts, "[]");
  EXPECT_EQ(log.completed_at, "");
  EXPECT_EQ(log.scanned_at, format_utc_timestamp(now));

  WebScanLog untouched;
  untouched.hostname = "kept";
  EXPECT_FALSE(db().get_scan_by_id(id + 1, untouched));
  EXPECT_FALSE(db().get_scan_by_id(0, untouched));
  EXPECT_FALSE(db().get_scan_by_id(-1, untouched));
  EXPECT_EQ(untouched.hostname, "kept");
}

TEST_F(WebDb, ReadByKeyGivesTheNewestReport) {
  const std::string key = "KC-1111-2222-3333";
  const int first = save_report(key, "first");
  now += 60;
  const int second = save_report(key, "second");
  now -= 30;  // stored later, but stamped earlier
  save_report(key, "third");
  WebScanLog log;
  ASSERT_TRUE(db().get_scan_by_key(key, log));
  EXPECT_EQ(log.id, second);
  EXPECT_GT(second, first);

  // Within one second the later insert is the newer report.
  const std::string other = "KC-4444-5555-6666";
  save_report(other, "a");
  const int b = save_report(other, "b");
  ASSERT_TRUE(db().get_scan_by_key(other, log));
  EXPECT_EQ(log.id, b);
  EXPECT_FALSE(db().get_scan_by_key("KC-9999-9999-9999", log));
}

TEST_F(WebDb, CompletingStoresVerdicts) {
  const int id = save_report("KC-1111-2222-3333", "pc");
  struct Case {
    int id;
    const char* verdicts;
  };
  const Case kRefused[] = {{id, ""}, {id, "{\"v\":1}"}, {0, "[1]"}, {-3, "[1]"}, {id + 100, "[1]"}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.verdicts);
    EXPECT_FALSE(db().complete_scan(c.id, c.verdicts));
  }
  WebScanLog log;
  ASSERT_TRUE(db().get_scan_by_id(id, log));
  EXPECT_EQ(log.verdicts, "[]");

  now += 5;
  ASSERT_TRUE(db().complete_scan(id, R"([{"verdict":"clean"}])"));
  ASSERT_TRUE(db().get_scan_by_id(id, log));
  EXPECT_EQ(log.verdicts, R"([{"verdict":"clean"}])");
  EXPECT_EQ(log.completed_at, format_utc_timestamp(now));
  now += 5;
  ASSERT_TRUE(db().complete_scan(id, R"([{"verdict":"ban"}])"));
  ASSERT_TRUE(db().get_scan_by_id(id, log));
  EXPECT_EQ(log.verdicts, R"([{"verdict":"ban"}])");
  EXPECT_EQ(log.completed_at, format_utc_timestamp(now));
}

TEST_F(WebDb, DeletingRemovesOneReport) {
  const int a = save_report("KC-1111-2222-3333", "a");
  const int b = save_report("KC-1111-2222-3333", "b");
  EXPECT_FALSE(db().delete_scan(b + 10));
  EXPECT_FALSE(db().delete_scan(0));
  EXPECT_TRUE(db().delete_scan(a));
  EXPECT_FALSE(db().delete_scan(a));
  WebScanLog log;
  EXPECT_FALSE(db().get_scan_by_id(a, log));
  EXPECT_TRUE(db().get_scan_by_id(b, log));
}

TEST_F(WebDb, ListIsNewestFirstAndLimited) {
  EXPECT_EQ(db().list_scans_json(200), "{\"logs\":[]}");
  const int id = db().save_scan("KC-AAAA-BBBB-CCCC", R"(["Steve","Алекс"])", R"([{"x":1}])", 3, 10, false,
                                  "PC \"1\"", "10.0.0.2", "h\\w")
                     .id;
  ASSERT_GT(id, 0);
  EXPECT_EQ(db().list_scans_json(200),
            "{\"logs\":[{\"id\":" + std::to_string(id) +
                ",\"key_code\":\"KC-AAAA-BBBB-CCCC\",\"usernames\":[\"Steve\",\"Алекс\"],\"threats_count\":3,"
                "\"files_checked\":10,\"deep_scan\":false,\"hostname\":\"PC \\\"1\\\"\",\"device_ip\":\"10.0.0.2\","
                "\"hwid\":\"h\\\\w\",\"verdicts\":[],\"completed_at\":\"\",\"scanned_at\":\"" +
                format_utc_timestamp(now) +
                "\",\"severity\":{\"critical\":0,\"high\":1,\"medium\":0,\"low\":0},\"repeated\":false,"
                "\"incomplete\":null}]}");

  for (int i = 0; i < 5; ++i) {
    now += 1;
    save_report("KC-AAAA-BBBB-000" + std::to_string(i), "pc" + std::to_string(i));
  }
  const std::string two = db().list_scans_json(2);
  const auto pc4 = two.find("\"hostname\":\"pc4\"");
  const auto pc3 = two.find("\"hostname\":\"pc3\"");
  EXPECT_NE(pc4, std::string::npos) << two;
  EXPECT_NE(pc3, std::string::npos) << two;
  EXPECT_LT(pc4, pc3);
  EXPECT_EQ(two.find("pc2"), std::string::npos);
}

TEST_F(WebDb, AKeyAdmitsFiveReports) {
  for (int i = 1; i <= kReportsPerKey; ++i) EXPECT_GT(save_report("KC-AAAA-0000-0001", "pc"), 0) << i;
  const SavedScan sixth = db().save_scan("KC-AAAA-0000-0001", "[]", "[]", 0, 0, false, "pc", "", "");
  EXPECT_TRUE(sixth.limit_reached);
  EXPECT_EQ(sixth.id, 0);
  EXPECT_GT(save_report("KC-AAAA-0000-0002", "pc"), 0);
}

// Reports saved from many threads at once share transactions: each caller
// gets its own id, the per-key limit holds across them, and the list is
// fresh afterwards.
TEST_F(WebDb, ConcurrencyReportsSavedTogetherAreStoredOnceEach) {
  constexpr int kThreads = 8;
  constexpr int kEach = 4;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<int> ids;
  int limited = 0;
  EXPECT_EQ(db().list_scans_json(200), "{\"logs\":[]}");
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread's own key, and one key all of them share.
        const std::string key = i % 2 == 0 ? "KC-OWN0-0000-000" + std::to_string(t) : "KC-SHAR-ED00-0000";
        const SavedScan saved = db().save_scan(key, "[]", "[{\"x\":1}]", 1, 0, false, "pc", "", "");
        std::lock_guard<std::mutex> lock(mutex);
        if (saved.limit_reached) {
          ++limited;
        } else if (saved.id > 0) {
          ids.insert(saved.id);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach / 2 + kReportsPerKey));
  EXPECT_EQ(limited, kThreads * kEach / 2 - kReportsPerKey);
  const std::string list = db().list_scans_json(200);
  size_t rows = 0;
  for (size_t at = list.find("{\"id\":"); at != std::string::npos; at = list.find("{\"id\":", at + 1)) ++rows;
  EXPECT_EQ(rows, ids.size());
}

// Large reports from several threads with a small log bound: the log is
// copied into the file as the reports arrive and never grows past its bound
// and one batch, and every report is read back whole from the file alone
// once the panel has closed it.
TEST(WebDbLog, ConcurrencyTheLogIsCopiedAsReportsArriveAndStaysBounded) {
  test::TempDir dir;
  const auto path = dir.path() / "kestrelchecker.db";
  const auto log_path = dir.path() / "kestrelchecker.db-wal";
  constexpr WalLimits kLimits{16, 64};
  constexpr int kThreads = 4;
  constexpr int kEach = 24;
  // About 16 pages of 4 KiB each as stored, deflated: each finding carries
  // a digest-like text that does not compress.
  std::mt19937 random(7);
  std::string threats = "[";
  for (int i = 0; i < 520; ++i) {
    if (i > 0) threats += ',';
    std::string digest;
    for (int d = 0; d < 160; ++d) digest += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 62];
    threats += "{\"threat_name\":\"Wurst\",\"path\":\"C:\\\\Users\\\\p\\\\mods\\\\cheat" + std::to_string(i) +
               ".jar\",\"sha\":\"" + digest + "\",\"description\":\"Чит-клиент: найдены классы модулей\"}";
  }
  threats += "]";
  const std::uintmax_t stored_size = pack_text(threats).size();
  ASSERT_GT(stored_size, 14u * 4096);
  const std::uintmax_t frame = 4096 + 24;
  const std::uintmax_t report_pages = stored_size / 4096 + 2;
  const std::uintmax_t most_log = 32 + (kLimits.most_pages + 2 * kThreads * report_pages) * frame;

  std::mutex mutex;
  std::map<int, std::string> stored;  // id -> hostname
  std::uintmax_t largest_log = 0;
  {
    kestrel::WebDb db(path, {}, kLimits);
    ASSERT_TRUE(db.open());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string key = "KC-LOG" + std::to_string(t) + "-" + std::to_string(i / kReportsPerKey);
          const std::string host = "PC-" + std::to_string(t) + "-" + std::to_string(i);
          const SavedScan saved = db.save_scan(key, "[]", threats, 520, 1, true, host, "", "");
          std::error_code ec;
          const auto log_size = std::filesystem::file_size(log_path, ec);
          std::lock_guard<std::mutex> lock(mutex);
          if (!ec) largest_log = std::max(largest_log, log_size);
          if (saved.id > 0) stored[saved.id] = host;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(largest_log, most_log);
    std::error_code ec;
    // The reports reached the database file itself, not only the log.
    EXPECT_GT(std::filesystem::file_size(path, ec), stored_size * kThreads * kEach / 2);
  }
  ASSERT_EQ(stored.size(), static_cast<size_t>(kThreads * kEach));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(log_path, ec));  // the last connection folded it in

  kestrel::WebDb reopened(path);
  for (const auto& [id, host] : stored) {
    SCOPED_TRACE(host);
    WebScanLog log;
    ASSERT_TRUE(reopened.get_scan_by_id(id, log));
    EXPECT_EQ(log.hostname, host);
    EXPECT_EQ(log.threats_json, threats);
  }
}

// The text of one column of one report, read as another program would.
std::string raw_column(const std::filesystem::path& path, const std::string& expression, int id) {
  sqlite3* db = nullptr;
  std::string out = "(unreadable)";
  if (sqlite3_open(path.string().c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT " + expression + " FROM scan_logs WHERE id = ?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_int(stmt, 1, id);
      if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// New reports keep their findings deflated; rows of earlier versions keep
// theirs as text. Either way the findings come back byte for byte, from
// the file and from a copy of its rows.
TEST_F(WebDb, FindingsAreKeptDeflatedAndComeBackWhole) {
  std::string many = "[";
  for (int i = 0; i < 800; ++i) {
    if (i > 0) many += ',';
    many += R"({"threat_name":"Wurst","level":"critical","path":"C:\Users\Игорь\mods\cheat)" + std::to_string(i) +
            R"(.jar","description":"Чит-клиент: "найдены" классы","ban_days":30})";
  }
  many += "]";
  struct Case {
    const char* name;
    std::string threats;
  };
  const Case kCases[] = {{"none", "[]"}, {"one", R"([{"threat_name":"X"}])"}, {"800", many}};
  std::map<int, std::string> stored;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int id = db().save_scan("KC-PACK-0000-000" + std::to_string(n++), "[]", c.threats, 0, 0, false, "PC", "", "").id;
    ASSERT_GT(id, 0);
    stored[id] = c.threats;
    EXPECT_EQ(raw_column(db_path(), "threats_json", id), "");
    EXPECT_EQ(raw_column(db_path(), "typeof(threats_packed)", id), "blob");
    if (c.threats.size() > 1000) {
      EXPECT_LT(std::stoul(raw_column(db_path(), "length(threats_packed)", id)) * 10, c.threats.size());
    }
  }
  // A row as the versions before kept it.
  exec_sql("INSERT INTO scan_logs (key_code, usernames, threats_json, scanned_at) VALUES ('KC-TEXT-0000-0000', '[]', "
           "'[{\"threat_name\":\"old\"}]', '2023-01-01T00:00:00Z')");
  const int old_id = static_cast<int>(stored.rbegin()->first + 1);
  stored[old_id] = R"([{"threat_name":"old"}])";
  EXPECT_EQ(raw_column(db_path(), "typeof(threats_packed)", old_id), "null");

  StoreRows rows;
  ASSERT_TRUE(db().export_rows(rows));
  kestrel::WebDb copy(db_path().parent_path() / "copy.db");
  ASSERT_TRUE(copy.import_rows(rows));
  for (const auto& [id, threats] : stored) {
    SCOPED_TRACE(id);
    WebScanLog log;
    ASSERT_TRUE(db().get_scan_by_id(id, log));
    EXPECT_EQ(log.threats_json, threats);
    EXPECT_FALSE(log.findings_unreadable);
    ASSERT_TRUE(copy.get_scan_by_id(id, log));
    EXPECT_EQ(log.threats_json, threats);
    // The copy keeps them deflated too.
    EXPECT_EQ(raw_column(db_path().parent_path() / "copy.db", "typeof(threats_packed)", id), "blob");
  }
  WebScanLog by_key;
  ASSERT_TRUE(db().get_scan_by_key("KC-PACK-0000-0002", by_key));
  EXPECT_EQ(by_key.threats_json, many);
}

// Deflated findings that a damaged file no longer holds whole: the report
// still lists, reads and deletes, says that its findings cannot be read,
// and is never copied without them.
TEST_F(WebDb, DamagedDeflatedFindingsAreToldNotHidden) {
  struct Case {
    const char* name;
    const char* damage;
  };
  const Case kCases[] = {
      {"cut in half", "substr(threats_packed, 1, length(threats_packed) / 2)"},
      {"a byte changed", "substr(threats_packed, 1, 20) || X'FF' || substr(threats_packed, 22)"},
      {"not deflated at all", "X'0011223344556677'"},
      {"no bytes", "X''"},
      {"text", "'[]'"},
  };
  std::string threats = "[";
  for (int i = 0; i < 50; ++i) threats += std::string(i > 0 ? "," : "") + R"({"threat_name":"Wurst","level":"low"})";
  threats += "]";
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int id = db().save_scan("KC-DAMG-0000-000" + std::to_string(n++), "[]", threats, 50, 0, false, "DAMAGED", "", "").id;
    ASSERT_GT(id, 0);
    exec_sql("UPDATE scan_logs SET threats_packed = " + std::string(c.damage) + " WHERE id = " + std::to_string(id));
    WebScanLog log;
    ASSERT_TRUE(db().get_scan_by_id(id, log));
    EXPECT_TRUE(log.findings_unreadable);
    EXPECT_EQ(log.threats_json, "[]");
    EXPECT_EQ(log.hostname, "DAMAGED");
    EXPECT_NE(db().list_scans_json(200).find("{\"id\":" + std::to_string(id) + ","), std::string::npos);
    StoreRows rows;
    EXPECT_FALSE(db().export_rows(rows));
    EXPECT_TRUE(db().delete_scan(id));
    EXPECT_TRUE(db().export_rows(rows));
  }
}

TEST_F(WebDb, StoredArraysThatAreNotJsonDoNotBreakTheList) {
  // Rows as an earlier version stored them: whatever arrived.
  exec_sql("INSERT INTO scan_logs (key_code, usernames, threats_json, verdicts, scanned_at) VALUES "
           "('KC-1', '[\"broken', '[]', '[1,', '2024-01-01T00:00:00Z')");
  const std::string list = db().list_scans_json(200);
  EXPECT_NE(list.find("\"usernames\":[],"), std::string::npos) << list;
  EXPECT_NE(list.find("\"verdicts\":[],"), std::string::npos) << list;
}

TEST_F(WebDb, FailedInsertsAreNotReportedAsStored) {
  const int earlier = save_report("KC-1111-2222-3333", "earlier");
  ASSERT_GT(earlier, 0);
  // A real failure inside SQLite: every further insert is aborted.
  exec_sql("CREATE TRIGGER refuse_reports BEFORE INSERT ON scan_logs BEGIN SELECT RAISE(ABORT, 'refused'); END;"
           "CREATE TRIGGER refuse_keys BEFORE INSERT ON access_keys BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(save_report("KC-1111-2222-3333", "lost"), 0);  // never the earlier row's id

  std::string created = "unchanged", expires = "unchanged";
  EXPECT_EQ(db().generate_key(created, expires), "");
  EXPECT_EQ(created, "unchanged");
  EXPECT_EQ(expires, "unchanged");
}

TEST(WebDbMigration, OlderDatabasesGainTheNewColumns) {
  test::TempDir dir;
  const auto path = dir / "old.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE scan_logs (id INTEGER PRIMARY KEY AUTOINCREMENT,key_code TEXT NOT NULL,"
                           "usernames TEXT NOT NULL,threats_json TEXT NOT NULL,threats_count INTEGER NOT NULL "
                           "DEFAULT 0,files_checked INTEGER NOT NULL DEFAULT 0,deep_scan INTEGER NOT NULL DEFAULT 0,"
                           "hostname TEXT NOT NULL DEFAULT '',scanned_at TEXT NOT NULL);"
                           "INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, hostname, "
                           "scanned_at) VALUES ('KC-OLD0-0000-0001', '[\"Notch\"]', '[]', 0, 'OLD-PC', "
                           "'2020-05-05T05:05:05Z');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  kestrel::WebDb db(path);
  ASSERT_TRUE(db.open());
  WebScanLog log;
  ASSERT_TRUE(db.get_scan_by_key("KC-OLD0-0000-0001", log));
  EXPECT_EQ(log.hostname, "OLD-PC");
  EXPECT_EQ(log.device_ip, "");
  EXPECT_EQ(log.hwid, "");
  EXPECT_EQ(log.verdicts, "[]");
  EXPECT_EQ(log.completed_at, "");
  EXPECT_TRUE(db.complete_scan(log.id, "[\"ok\"]"));
  EXPECT_GT(db.save_scan("KC-NEW0-0000-0001", "[]", "[]", 0, 0, false, "", "1.2.3.4", "h").id, 0);
  // The access-key table is created alongside.
  std::string created, expires;
  EXPECT_FALSE(db.generate_key(created, expires).empty());
  db.close();

  // Opening again changes nothing.
  ASSERT_TRUE(db.open());
  ASSERT_TRUE(db.get_scan_by_key("KC-OLD0-0000-0001", log));
  EXPECT_EQ(log.verdicts, "[\"ok\"]");
  db.close();
}

// A file that has had only the first step gets the later ones on open;
// each step is recorded once, however often the file is opened.
TEST(WebDbMigration, LaterStepsAreAppliedOnceInOrder) {
  test::TempDir dir;
  const auto path = dir / "step1.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("CREATE TABLE schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT "
                                        "NOT NULL DEFAULT '');INSERT INTO schema_migrations (number) VALUES (1);") +
                            panel_migrations()[0].sqlite;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  for (int round = 0; round < 2; ++round) {
    kestrel::WebDb db(path);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.add_moderator("Mia" + std::to_string(round), std::string(63, 'a') + std::to_string(round), "owner"),
              AddModerator::added);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT number FROM schema_migrations ORDER BY number", -1, &stmt, nullptr),
            SQLITE_OK);
  std::vector<int> numbers;
  while (sqlite3_step(stmt) == SQLITE_ROW) numbers.push_back(sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::vector<int> expected;
  for (const Migration& m : panel_migrations()) expected.push_back(m.number);
  EXPECT_EQ(numbers, expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], static_cast<int>(i) + 1);
}

// A file of the schema before reports carried the checker's coverage
// (steps 1 and 2, the list's index of that time, a key and a report) opens,
// gains the columns, and shows its report as one without an account; new
// reports keep theirs, and a copy of the rows keeps them too.
TEST(WebDbMigration, ReportsOfThePreviousSchemaHaveNoCoverage) {
  test::TempDir dir;
  const auto path = dir / "previous.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    const std::string sql =
        std::string("CREATE TABLE schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT '');"
                    "INSERT INTO schema_migrations (number) VALUES (1), (2);") +
        panel_migrations()[0].sqlite + panel_migrations()[1].sqlite +
        "CREATE INDEX idx_scan_logs_list ON scan_logs(scanned_at, id, key_code, usernames, threats_count, "
        "files_checked, deep_scan, hostname, device_ip, hwid, verdicts, completed_at);"
        "INSERT INTO access_keys (key_code, created_at, expires_at, used_at, consumed) VALUES ('KC-0LD0-0000-0001', "
        "'2026-01-01T10:00:00Z', '2026-01-01T10:15:00Z', '2026-01-01T10:01:00Z', 1);"
        "INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, hostname, scanned_at) VALUES "
        "('KC-0LD0-0000-0001', '[]', '[{\"threat_name\":\"X\"}]', 1, 'OLD-PC', '2026-01-01T10:05:00Z');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  kestrel::WebDb db(path, [] { return std::int64_t{1767262000}; });
  ASSERT_TRUE(db.open());
  WebScanLog old;
  ASSERT_TRUE(db.get_scan_by_key("KC-0LD0-0000-0001", old));
  EXPECT_EQ(old.hostname, "OLD-PC");
  EXPECT_EQ(old.coverage_json, "");
  EXPECT_EQ(old.coverage_incomplete, -1);
  EXPECT_EQ(old.threats_found, -1);
  EXPECT_EQ(old.key_created_at, "2026-01-01T10:00:00Z");
  EXPECT_NE(db.list_scans_json(200).find(R"("hostname":"OLD-PC","device_ip":"","hwid":"","verdicts":[],)"
                                         R"("completed_at":"","scanned_at":"2026-01-01T10:05:00Z",)"),
            std::string::npos)
      << db.list_scans_json(200);
  EXPECT_NE(db.list_scans_json(200).find(R"("repeated":false,"incomplete":null})"), std::string::npos)
      << db.list_scans_json(200);

  const std::string coverage = R"([{"phase":"files","status":"partial","reason":"достигнут предел"}])";
  const int id = db.save_scan("KC-NEW0-0000-0001", "[]", "[]", 0, 0, false, "NEW-PC", "", "", {coverage, 1, 1000}).id;
  ASSERT_GT(id, 0);
  const std::string list = db.list_scans_json(200);
  EXPECT_NE(list.find(R"("hostname":"NEW-PC")"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("incomplete":true})"), std::string::npos) << list;
  // The list still reads nothing but its index.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* plan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "EXPLAIN QUERY PLAN SELECT id, key_code, usernames, threats_count, files_checked, "
                                 "deep_scan, hostname, device_ip, hwid, verdicts, completed_at, scanned_at, "
                                 "critical_count, high_count, medium_count, low_count, coverage_incomplete FROM "
                                 "scan_logs ORDER BY scanned_at DESC, id DESC LIMIT 200",
                                 -1, &plan, nullptr),
              SQLITE_OK);
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) steps += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    sqlite3_finalize(plan);
    sqlite3_close(raw);
    EXPECT_NE(steps.find("COVERING INDEX idx_scan_logs_rows"), std::string::npos) << steps;
  }

  // What --migrate-db copies keeps the account and its absence alike.
  StoreRows rows;
  ASSERT_TRUE(db.export_rows(rows));
  kestrel::WebDb copy(dir / "copy.db");
  ASSERT_TRUE(copy.import_rows(rows));
  WebScanLog copied;
  ASSERT_TRUE(copy.get_scan_by_id(id, copied));
  EXPECT_EQ(copied.coverage_json, coverage);
  EXPECT_EQ(copied.coverage_incomplete, 1);
  EXPECT_EQ(copied.threats_found, 1000);
  ASSERT_TRUE(copy.get_scan_by_id(old.id, copied));
  EXPECT_EQ(copied.coverage_json, "");
  EXPECT_EQ(copied.coverage_incomplete, -1);
  EXPECT_EQ(copied.threats_found, -1);
}

TEST(KeyRefusal, ConsumedFirstThenTheExpiry) {
  struct Case {
    const char* name;
    bool consumed;
    std::string expires_at;
    std::int64_t now;
    std::string refusal;
  };
  const std::int64_t expiry = 1700000900;
  const Case kCases[] = {
      {"usable", false, format_utc_timestamp(expiry), expiry - 1, ""},
      {"usable at its last second", false, format_utc_timestamp(expiry), expiry, ""},
      {"expired", false, format_utc_timestamp(expiry), expiry + 1, "Срок действия ключа истёк"},
      {"unreadable expiry", false, "soon", 0, "Срок действия ключа истёк"},
      {"consumed and expired", true, format_utc_timestamp(expiry), expiry + 1, "Ключ уже использован"},
      {"consumed", true, format_utc_timestamp(expiry), expiry - 1, "Ключ уже использован"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_refusal(c.consumed, c.expires_at, c.now), c.refusal);
  }
}

TEST(WebDbUnavailable, EveryOperationFailsCleanly) {
  test::TempDir dir;
  const auto path = dir / "not-a-database.db";
  test::write_file(path, std::string(4096, 'x'));
  kestrel::WebDb db(path);
  EXPECT_FALSE(db.open());
  std::string error, expires_at, created, expires;
  EXPECT_FALSE(db.validate_key("KC-0000-0000-0000", error, expires_at));
  EXPECT_EQ(error, "База данных недоступна");
  EXPECT_EQ(db.generate_key(created, expires), "");
  EXPECT_FALSE(db.consume_key("KC-0000-0000-0000"));
  EXPECT_FALSE(db.can_submit("KC-0000-0000-0000"));
  EXPECT_EQ(db.save_scan("KC-0000-0000-0000", "[]", "[]", 0, 0, false, "", "", "").id, 0);
  WebScanLog log;
  EXPECT_FALSE(db.get_scan_by_key("KC-0000-0000-0000", log));
  EXPECT_FALSE(db.complete_scan(1, "[1]"));
  EXPECT_FALSE(db.delete_scan(1));
  EXPECT_EQ(db.list_scans_json(200), "{\"logs\":[]}");
  db.close();
  // The file was left as it was.
  EXPECT_EQ(test::read_file(path), std::string(4096, 'x'));
}

}  // namespace
}  // namespace kestrel
