// History databases for tests.
#include "support/history_db.h"

#include <stdexcept>
#include <system_error>

#include <sqlite3.h>

#include "base/text.h"
#include "support/temp_dir.h"

namespace kestrel::test {
namespace fs = std::filesystem;

namespace {

// Holds the `meta` and `urls` tables and the url index as Chromium defines them;
// `write_chromium_history` fills only `urls`.
constexpr char kChromiumSchema[] =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,"
    "visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,"
    "last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);"
    "CREATE INDEX urls_url_index ON urls (url);";

constexpr char kFirefoxSchema[] =
    "CREATE TABLE moz_origins ( id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, frecency INTEGER "
    "NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT "
    "NULL DEFAULT 0, block_until_ms INTEGER, block_pages_until_ms INTEGER, UNIQUE (prefix, host) );"
    "CREATE TABLE moz_places (   id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, "
    "visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency "
    "INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER , guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, "
    "url_hash INTEGER DEFAULT 0 NOT NULL , description TEXT, preview_image_url TEXT, site_name TEXT, origin_id "
    "INTEGER REFERENCES moz_origins(id), recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, "
    "recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);"
    "CREATE INDEX moz_places_lastvisitdateindex ON moz_places (last_visit_date);"
    "CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);"
    "CREATE TABLE moz_historyvisits (  id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER, visit_date "
    "INTEGER, visit_type INTEGER, session INTEGER, source INTEGER DEFAULT 0 NOT NULL, triggeringPlaceId INTEGER);"
    "CREATE INDEX moz_historyvisits_placedateindex ON moz_historyvisits (place_id, visit_date);"
    "CREATE INDEX moz_historyvisits_dateindex ON moz_historyvisits (visit_date);";

// `sqlite3_open` takes a UTF-8 file name, so paths with non-ASCII folders are converted first.
std::string utf8_path(const fs::path& p) { return path_to_utf8(p); }

// Owns one SQLite connection and closes it on destruction; copying is deleted so the handle is
// closed once.
class Db {
 public:
  explicit Db(const fs::path& file) {
    if (sqlite3_open(utf8_path(file).c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + utf8_path(file));
    }
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one or more statements. On failure the SQLite message is freed, then thrown together with
  // the SQL text.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string message = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(message + " in: " + sql);
    }
  }

  // Inserts one row: text and integer parameters, bound in order; a null
  // optional binds NULL.
  void insert(const char* sql, const std::vector<std::optional<std::string>>& texts,
              const std::vector<std::int64_t>& ints) {
    // Placeholders are numbered from 1, with all texts bound first and then all integers. The SQL
    // must therefore list its text columns before its integer ones; for example, the Firefox
    // insert binds `url`, `title` and `guid` to 1–3, and `last_visit_date` and `id` to 4–5.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    int i = 1;
    for (const auto& t : texts) {
      if (t) sqlite3_bind_text(stmt, i++, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt, i++);
    }
    for (const std::int64_t v : ints) sqlite3_bind_int64(stmt, i++, v);
    const int rc = sqlite3_step(stmt);
    // The statement is finalized before checking the result, so a failed insert does not leave it
    // open.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert failed: ") + sql);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Deletes the main file and its journal and WAL companions, ignoring ones that do not exist. This
// way a new database starts empty and no stale `-wal` from an earlier run gets applied to it.
void remove_database(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = file;
    p += suffix;
    fs::remove(p, ec);
  }
}

}  // namespace

// Microseconds since the system clock's epoch (1970-01-01 in C++20).
std::int64_t firefox_time(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::int64_t chromium_time(std::chrono::system_clock::time_point t) {
  // 11644473600 is the number of seconds from 1601-01-01 to 1970-01-01, converted to microseconds.
  // The Unix epoch thus gives 11644473600000000.
  return firefox_time(t) + 11644473600LL * 1000000LL;
}

// The day count becomes seconds as a double before the cast, e.g. 1.5 days is 129600 s.
std::chrono::system_clock::time_point days_ago(double days) {
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(days * 86400));
}

void exec_sql(const fs::path& file, const std::string& sql) {
  Db db(file);
  db.exec(sql);
}

void write_chromium_history(const fs::path& file, const std::vector<HistoryRow>& rows) {
  // Removing the old file first lets the `CREATE TABLE` statements succeed and keeps rows from
  // earlier calls out.
  fs::create_directories(file.parent_path());
  remove_database(file);
  Db db(file);
  db.exec(kChromiumSchema);
  // All rows go in one transaction, and `visit_count` is fixed at 1.
  db.exec("BEGIN");
  for (const HistoryRow& r : rows) {
    db.insert("INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES (?, ?, 1, ?)", {r.url, r.title},
              {r.time});
  }
  db.exec("COMMIT");
}

void write_firefox_places(const fs::path& file, const std::vector<HistoryRow>& rows, bool visits_in_wal) {
  fs::create_directories(file.parent_path());
  remove_database(file);
  // Written elsewhere and copied in while the writer is still open, so that
  // the -wal file is exactly what a running Firefox leaves beside the main
  // file.
  TempDir work("kestrel-places");
  const fs::path scratch = work / "places.sqlite";
  {
    Db db(scratch);
    // Automatic checkpoints are off, so committed pages stay in the `-wal` until a checkpoint is
    // asked for explicitly.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    db.exec(kFirefoxSchema);
    // Checkpointing the empty schema before the inserts puts the tables in the main file while the
    // rows committed later stay only in the `-wal`.
    if (visits_in_wal) db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    db.exec("BEGIN");
    // Places are numbered from 1. The number serves as the `moz_places` id, as the visit's
    // `place_id`, and in the guid, which must be unique because of the guid index.
    std::int64_t place = 0;
    for (const HistoryRow& r : rows) {
      ++place;
      db.insert("INSERT INTO moz_places(url, title, guid, last_visit_date, id) VALUES (?, ?, ?, ?, ?)",
                {r.url, r.title, "guid" + std::to_string(place)}, {r.time, place});
      db.insert("INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (?, ?, 1)", {},
                {place, r.time});
    }
    db.exec("COMMIT");
    // Without `visits_in_wal`, the rows are checkpointed into the main file and the `-wal` is
    // truncated, so the copy below is complete.
    if (!visits_in_wal) db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    // Copied inside the block while the connection is still open, because closing the last
    // connection would checkpoint the `-wal` into the main file and delete it.
    fs::copy_file(scratch, file, fs::copy_options::overwrite_existing);
    fs::path wal = scratch;
    wal += "-wal";
    fs::path file_wal = file;
    file_wal += "-wal";
    if (visits_in_wal) fs::copy_file(wal, file_wal, fs::copy_options::overwrite_existing);
  }
}

}  // namespace kestrel::test
