// The panel's history at scale: fills an SQLite panel database with
// 100 000 reports (rows written straight into the file, with the summaries
// the panel keeps beside each report) and prints how long the moderator's
// questions take through the store: a search by hardware id, the first page
// and a page deep in the history, a verdict filter, one report by id, the
// reports related to one, and the counters.
//
//   kestrel_history_bench [reports, default 100000]
//
// Each figure is the median of 15 runs after one warm-up. Printed only;
// nothing is judged here (scripts/bench-panel.sh runs it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/time.h"
#include "panel/report_summary.h"
#include "panel/web_db.h"
#include "support/temp_dir.h"

namespace {

using kestrel::ScanQuery;
using kestrel::WebDb;

// Runs one SQL statement and reports failure to stderr together with SQLite's message. It frees
// the message in every case, since sqlite3_free accepts null.
bool exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// Findings of a typical report: a few, of mixed levels.
std::string findings(int n) {
  // Finding i takes level kLevels[i % 4], so n = 5 yields critical, high, medium, low, critical,
  // and n = 0 yields "[]".
  static const char* kLevels[] = {"critical", "high", "medium", "low"};
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    // Each "\\\\" in the source becomes two backslashes in the string, which is one escaped
    // backslash in the JSON path.
    out += std::string("{\"threat_name\":\"Cheat ") + std::to_string(i) + "\",\"level\":\"" + kLevels[i % 4] +
           "\",\"path\":\"C:\\\\Users\\\\player\\\\AppData\\\\Roaming\\\\.minecraft\\\\mods\\\\cheat" +
           std::to_string(i) + ".jar\",\"match_type\":\"Имя файла\",\"description\":\"Запрещённый мод\"}";
  }
  return out + "]";
}

// Writes rows straight into tables that main has already laid out through WebDb. It returns false
// as soon as any prepare, step, commit or analyze fails.
bool fill(const std::filesystem::path& path, int reports) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) return false;
  // One transaction around all rows, so the inserts share a single commit instead of each insert
  // committing on its own.
  bool ok = exec(db, "BEGIN");
  sqlite3_stmt* report = nullptr;
  sqlite3_stmt* account = nullptr;
  // The literals 4821, 1 and '' sit between placeholders, so the sixteen bind indexes below skip
  // those three columns. For example, hostname is bind 6 and scanned_at is bind 10.
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO scan_logs (id, key_code, usernames, threats_json, threats_count, files_checked, "
                          "deep_scan, hostname, device_ip, hwid, verdicts, completed_at, scanned_at, critical_count, "
                          "high_count, medium_count, low_count, decision, search_text) VALUES (?, ?, ?, ?, ?, 4821, 1, "
                          "?, ?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?)",
                          -1, &report, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO scan_accounts (scan_id, name_key) VALUES (?, ?)", -1, &account,
                          nullptr) == SQLITE_OK;
  // SQLITE_TRANSIENT makes SQLite copy the bytes. Several bound values are temporaries, such as
  // "[\"" + name + "\"]", which die right after the call.
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  // Having ok in the condition stops the loop at the first failed insert.
  for (int id = 1; ok && id <= reports; ++id) {
    // About two reports per machine and per player, over the whole history.
    const int machine = (id * 7919) % (reports / 2 + 1);
    const int player = (id * 104729) % (reports / 2 + 1);
    const std::string name = "Player_" + std::to_string(player);
    // The number of findings is id % 6 (0 to 5), which is the same value bound as threats_count at
    // index 5.
    const std::string threats = findings(id % 6);
    const kestrel::FindingCounts counts = kestrel::count_finding_levels(threats);
    // The verdict cycles with id % 3: id 3 gets the 30-day ban, id 1 gets no verdict, and id 2
    // gets clean.
    const char* verdicts = id % 3 == 0 ? "[{\"decision\":\"ban\",\"days\":30}]" : id % 3 == 1 ? "[]" : "[{\"decision\":\"clean\"}]";
    char key[32];
    // For id 1 this gives KC-0001-0000-001F, since 1 / 7 = 0 and 31 is 0x1F.
    std::snprintf(key, sizeof key, "KC-%04X-%04X-%04X", id % 65536, (id / 7) % 65536, (id * 31) % 65536);
    // The history grows a report a minute, in the order of the ids.
    const std::string at = kestrel::format_utc_timestamp(1700000000LL + id * 60LL);
    // Reset before rebinding. Every parameter is bound again on each row, so no value from the
    // previous row remains.
    sqlite3_reset(report);
    sqlite3_bind_int(report, 1, id);
    text(report, 2, key);
    text(report, 3, "[\"" + name + "\"]");
    text(report, 4, threats);
    sqlite3_bind_int(report, 5, id % 6);
    text(report, 6, "DESKTOP-" + std::to_string(machine));
    text(report, 7, "10." + std::to_string(machine % 256) + "." + std::to_string(id % 256) + ".1");
    text(report, 8, "hwid-" + std::to_string(machine) + "-5f1c2a9e-0b7d-4c6e-9a31");
    text(report, 9, verdicts);
    text(report, 10, at);
    sqlite3_bind_int(report, 11, counts.critical);
    sqlite3_bind_int(report, 12, counts.high);
    sqlite3_bind_int(report, 13, counts.medium);
    sqlite3_bind_int(report, 14, counts.low);
    text(report, 15, kestrel::verdict_decision(verdicts));
    // These rebuild the hostname, IP and hardware id exactly as bound at 6 to 8. They must stay in
    // step with those lines, or the search text would not match the stored columns.
    const std::string host = "DESKTOP-" + std::to_string(machine);
    const std::string ip = "10." + std::to_string(machine % 256) + "." + std::to_string(id % 256) + ".1";
    const std::string hw = "hwid-" + std::to_string(machine) + "-5f1c2a9e-0b7d-4c6e-9a31";
    text(report, 16, kestrel::search_text_of(key, "[\"" + name + "\"]", host, ip, hw));
    ok = sqlite3_step(report) == SQLITE_DONE;
    // One account row per report. INSERT OR IGNORE skips a duplicate pair instead of failing the
    // step.
    sqlite3_reset(account);
    sqlite3_bind_int(account, 1, id);
    text(account, 2, kestrel::account_keys("[\"" + name + "\"]").front());
    ok = ok && sqlite3_step(account) == SQLITE_DONE;
  }
  sqlite3_finalize(report);
  sqlite3_finalize(account);
  // COMMIT runs only when every row succeeded. ANALYZE then gathers the statistics SQLite's query
  // planner uses, so the timed queries run against a database that has them.
  ok = ok && exec(db, "COMMIT") && exec(db, "ANALYZE");
  sqlite3_close(db);
  return ok;
}

// The first run is the warm-up; if it fails, the result is -1. The 15 timed runs do not check
// their results. After sorting, ms[7] is the median.
double median_ms(const std::function<bool()>& run) {
  if (!run()) return -1;
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A count below 10, or a non-numeric argument (atoi gives 0), is raised to 10.
  const int reports = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100000;
  kestrel::test::TempDir dir("kestrel-history-bench");
  const auto path = dir.path() / "kestrelchecker.db";
  {
    // This inner scope ends the WebDb's lifetime before fill opens its own raw connection to the
    // file.
    WebDb schema(path);
    if (!schema.open()) {
      std::fprintf(stderr, "cannot create %s\n", path.string().c_str());
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  if (!fill(path, reports)) return 1;
  std::printf("%d reports stored in %.1f s\n", reports,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  WebDb db(path);
  if (!db.open()) return 1;
  // With 100000 reports, subject is 33333. It serves both as a report id and as the deep-page
  // position.
  const int subject = reports / 3;
  // Applies fill's machine formula to the subject's id: 33333 * 7919 % 50001 = 8748, giving
  // "hwid-8748-5f1c2a9e". This is only the leading part of the stored hardware id.
  const std::string hwid = "hwid-" + std::to_string((subject * 7919) % (reports / 2 + 1)) + "-5f1c2a9e";
  // One output buffer shared by every JSON query.
  std::string out;
  struct Row {
    const char* what;
    std::function<bool()> run;
  };
  // Each row pairs a printed label with a query. All the JSON queries write into out.
  const Row rows[] = {
      {"search by hardware id (q=, 200 a page)", [&] { return db.search_scans_json({hwid, "", 0, 200}, out); }},
      {"search by account name, rare", [&] { return db.search_scans_json({"player_12345", "", 0, 200}, out); }},
      {"search without a match (whole history)", [&] { return db.search_scans_json({"no-such-player", "", 0, 200}, out); }},
      {"first page (200)", [&] { return db.search_scans_json({"", "", 0, 200}, out); }},
      {"a page deep in the history (before=)", [&] { return db.search_scans_json({"", "", subject, 200}, out); }},
      {"verdict=ban, first page", [&] { return db.search_scans_json({"", "ban", 0, 200}, out); }},
      {"verdict=pending, deep page", [&] { return db.search_scans_json({"", "pending", subject, 200}, out); }},
      {"one report by id", [&] {
         // A fresh log for every run, so no run sees the previous run's record.
         kestrel::WebScanLog log;
         return db.get_scan_by_id(subject, log);
       }},
      {"related reports of one", [&] { return db.related_scans_json(subject, 0, 200, out); }},
      {"counters by verdict (kept between changes)", [&] {
         kestrel::ScanStats stats;
         return db.scan_stats(stats);
       }},
      {"counters by verdict, counted (with a reopen)", [&] {
         kestrel::ScanStats stats;
         // Closes the store before every run, warm-up included, so each scan_stats call starts
         // from a closed WebDb. This is the last row, so no later query sees the closed store.
         db.close();
         return db.scan_stats(stats);
       }},
  };
  std::printf("%-44s %10s\n", "over the whole history", "median ms");
  // A row whose warm-up failed prints -1.00.
  for (const auto& row : rows) std::printf("%-44s %10.2f\n", row.what, median_ms(row.run));
  return 0;
}
