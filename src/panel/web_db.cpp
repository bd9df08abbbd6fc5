// The panel's database.
//
// SQLite in write-ahead-log mode with full synchronisation: every commit
// reaches the disk before it returns, so a report that was acknowledged
// survives the process being killed or the machine losing power. Reports
// that arrive together are written in one transaction, so they share one
// wait for the disk. Copying the log into the database file is done on a
// thread of its own (WebDb::Checkpointer), never by a commit that answers a
// player, unless the log has grown past its bound. Every statement is
// prepared, used once and finalised; values always go in through bound
// parameters.
#include "panel/web_db.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "base/json.h"
#include "base/text.h"
#include "base/time.h"
#include "panel/json_fields.h"
#include "panel/migrations.h"
#include "panel/packed_text.h"
#include "panel/report_summary.h"
#include "platform/private_file.h"
#include "platform/random.h"

namespace kestrel {
namespace {

struct ColumnMigration {
  const char* name;
  const char* statement;
};

// Columns that databases of earlier versions lack, in the order they were added.
constexpr ColumnMigration kScanLogColumns[] = {
    {"device_ip", "ALTER TABLE scan_logs ADD COLUMN device_ip TEXT NOT NULL DEFAULT ''"},
    {"hwid", "ALTER TABLE scan_logs ADD COLUMN hwid TEXT NOT NULL DEFAULT ''"},
    {"verdicts", "ALTER TABLE scan_logs ADD COLUMN verdicts TEXT NOT NULL DEFAULT '[]'"},
    {"completed_at", "ALTER TABLE scan_logs ADD COLUMN completed_at TEXT NOT NULL DEFAULT ''"},
};

// The list reads every column but the findings. In a row those come after
// the findings, which run to hundreds of kilobytes, so reaching them means
// walking the findings' overflow pages, for every row of every list. This
// index holds what the list reads, in the order it reads it.
constexpr const char* kListIndex =
    "CREATE INDEX IF NOT EXISTS idx_scan_logs_list ON scan_logs(scanned_at, id, key_code, usernames, threats_count, "
    "files_checked, deep_scan, hostname, device_ip, hwid, verdicts, completed_at)";

// The most a stored report's findings may inflate to: far more than the
// largest request body, so that every report the panel accepts is packed,
// and a bound on what a damaged or hostile file can make the panel allocate.
constexpr size_t kPackedFindingsLimit = size_t{64} << 20;

// Stored arrays that are not "[...]" (rows of early versions) start again.
constexpr const char* kAppendVerdictSql =
    "UPDATE scan_logs SET verdicts = CASE WHEN trim(verdicts) LIKE '[%]' AND trim(substr(trim(verdicts), 2, "
    "length(trim(verdicts)) - 2)) <> '' THEN substr(trim(verdicts), 1, length(trim(verdicts)) - 1) || ',' || ?1 || "
    "']' ELSE '[' || ?1 || ']' END, completed_at = ?2, decision = ?4 WHERE id = ?3";

constexpr const char* kReportColumns =
    "SELECT id, key_code, usernames, threats_json, threats_count, files_checked, deep_scan, hostname, "
    "device_ip, hwid, verdicts, completed_at, scanned_at, coverage_json, coverage_incomplete, (SELECT created_at "
    "FROM access_keys WHERE access_keys.key_code = scan_logs.key_code), threats_found, threats_packed FROM "
    "scan_logs ";

// A row of the list and of the searches: every column but the findings,
// their counts by severity, and whether the hardware id or an account name
// occurs in another report.
constexpr const char* kRowSelect =
    "SELECT s.id, s.key_code, s.usernames, s.threats_count, s.files_checked, s.deep_scan, s.hostname, s.device_ip, "
    "s.hwid, s.verdicts, s.completed_at, s.scanned_at, s.critical_count, s.high_count, s.medium_count, s.low_count, "
    "(s.hwid <> '' AND EXISTS (SELECT 1 FROM scan_logs o WHERE o.hwid = s.hwid AND o.id <> s.id)) OR EXISTS "
    "(SELECT 1 FROM scan_accounts a JOIN scan_accounts b ON b.name_key = a.name_key WHERE a.scan_id = s.id AND "
    "b.scan_id <> s.id), s.coverage_incomplete FROM scan_logs s ";

// Searches page by the row they continue after: older, or as old with a
// smaller id.
constexpr const char* kAfterCursor = " AND (s.scanned_at, s.id) < (?3, ?4)";
constexpr const char* kRowOrder = " ORDER BY s.scanned_at DESC, s.id DESC LIMIT ?5";

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db != nullptr && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  int step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

bool is_null(sqlite3_stmt* stmt, int column) { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

bool has_column(sqlite3* db, const char* name) {
  Statement stmt(db, "PRAGMA table_info(scan_logs)");
  while (stmt.step() == SQLITE_ROW) {
    if (column_text(stmt.get(), 1) == name) return true;
  }
  return false;
}

void ensure_scan_log_columns(sqlite3* db) {
  for (const auto& column : kScanLogColumns) {
    if (!has_column(db, column.name)) exec(db, column.statement);
  }
}

bool store_accounts(sqlite3* db, int id, const std::string& usernames) {
  for (const std::string& name : account_keys(usernames)) {
    Statement stmt(db, "INSERT OR IGNORE INTO scan_accounts (scan_id, name_key) VALUES (?, ?)");
    stmt.bind(1, id);
    stmt.bind(2, name);
    if (stmt.step() != SQLITE_DONE) return false;
  }
  return true;
}

// Stores the values kept beside a report (report_summary.h), from its
// findings, verdicts and account names.
bool store_summary(sqlite3* db, int id, const std::string& threats_json, const std::string& verdicts,
                   const std::string& usernames, const std::string& search_text) {
  const FindingCounts counts = count_finding_levels(threats_json);
  Statement stmt(db,
                 "UPDATE scan_logs SET critical_count = ?, high_count = ?, medium_count = ?, low_count = ?, decision = "
                 "?, search_text = ? WHERE id = ?");
  stmt.bind(1, counts.critical);
  stmt.bind(2, counts.high);
  stmt.bind(3, counts.medium);
  stmt.bind(4, counts.low);
  stmt.bind(5, verdict_decision(verdicts));
  stmt.bind(6, search_text);
  stmt.bind(7, id);
  return stmt.step() == SQLITE_DONE && store_accounts(db, id, usernames);
}

// The summaries of the reports stored before they were kept, once, one
// report read at a time.
bool fill_report_summaries(sqlite3* db) {
  std::vector<int> ids;
  {
    Statement stmt(db, "SELECT id FROM scan_logs");
    while (stmt.step() == SQLITE_ROW) ids.push_back(sqlite3_column_int(stmt.get(), 0));
  }
  for (const int id : ids) {
    Statement stmt(db,
                   "SELECT threats_json, verdicts, usernames, key_code, hostname, device_ip, hwid FROM scan_logs WHERE "
                   "id = ?");
    stmt.bind(1, id);
    if (stmt.step() != SQLITE_ROW) return false;
    sqlite3_stmt* r = stmt.get();
    const std::string usernames = column_text(r, 2);
    if (!store_summary(db, id, column_text(r, 0), column_text(r, 1), usernames,
                       search_text_of(column_text(r, 3), usernames, column_text(r, 4), column_text(r, 5),
                                      column_text(r, 6)))) {
      return false;
    }
  }
  return true;
}

// Applies every step of panel_migrations() the file has not had, each in a
// transaction of its own with its number. Other programs that open the file
// at the same moment wait for the write lock, then see the steps done.
bool migrate(sqlite3* db) {
  if (!exec(db, "CREATE TABLE IF NOT EXISTS schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT NOT "
                "NULL DEFAULT '')")) {
    return false;
  }
  for (const Migration& step : panel_migrations()) {
    if (!exec(db, "BEGIN IMMEDIATE")) return false;
    int rc = SQLITE_ERROR;
    {
      Statement done(db, "SELECT 1 FROM schema_migrations WHERE number = ?");
      done.bind(1, step.number);
      rc = done.step();
    }
    if (rc == SQLITE_ROW) {
      exec(db, "COMMIT");
      continue;
    }
    bool ok = rc == SQLITE_DONE && exec(db, step.sqlite);
    if (ok && step.number == 1) {
      ensure_scan_log_columns(db);
      ok = exec(db, kListIndex);
    }
    if (ok && step.number == 4) ok = fill_report_summaries(db);
    Statement record(db, "INSERT INTO schema_migrations (number, applied_at) VALUES (?, datetime('now'))");
    record.bind(1, step.number);
    if (!ok || record.step() != SQLITE_DONE || !exec(db, "COMMIT")) {
      exec(db, "ROLLBACK");
      return false;
    }
  }
  return true;
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Copies the report columns of the statement's current row into log.
void load_report_row(sqlite3_stmt* statement, WebScanLog& log) {
  log.id = sqlite3_column_int(statement, 0);
  log.key_code = column_text(statement, 1);
  log.usernames = column_text(statement, 2);
  log.threats_json = column_text(statement, 3);
  log.threats_count = sqlite3_column_int(statement, 4);
  log.files_checked = sqlite3_column_int(statement, 5);
  log.deep_scan = sqlite3_column_int(statement, 6) != 0;
  log.hostname = column_text(statement, 7);
  log.device_ip = column_text(statement, 8);
  log.hwid = column_text(statement, 9);
  log.verdicts = column_text(statement, 10);
  log.completed_at = column_text(statement, 11);
  log.scanned_at = column_text(statement, 12);
  log.coverage_json = column_text(statement, 13);
  log.coverage_incomplete = is_null(statement, 14) ? -1 : (sqlite3_column_int(statement, 14) != 0 ? 1 : 0);
  log.key_created_at = column_text(statement, 15);
  log.threats_found = is_null(statement, 16) ? -1 : sqlite3_column_int(statement, 16);
  log.findings_unreadable = false;
  if (!is_null(statement, 17)) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 17));
    const std::string_view packed(bytes != nullptr ? bytes : "",
                                  static_cast<size_t>(sqlite3_column_bytes(statement, 17)));
    if (auto text = unpack_text(packed, kPackedFindingsLimit)) {
      log.threats_json = std::move(*text);
    } else {
      log.threats_json = "[]";
      log.findings_unreadable = true;
    }
  }
}

// The findings as a new row keeps them: deflated, and threats_json left
// empty. Findings too long to be sure of reading back within
// kPackedFindingsLimit stay text, as every row of earlier versions.
struct StoredFindings {
  std::string packed;  // empty: kept as text
  bool is_packed() const { return !packed.empty(); }
};

StoredFindings store_form(const std::string& threats_json) {
  StoredFindings out;
  if (threats_json.size() <= kPackedFindingsLimit) out.packed = pack_text(threats_json);
  return out;
}

// Binds the findings to the statement's parameters `text` and `packed`.
void bind_findings(sqlite3_stmt* stmt, int text, int packed, const std::string& threats_json,
                   const StoredFindings& form) {
  if (form.is_packed()) {
    sqlite3_bind_text(stmt, text, "", 0, SQLITE_STATIC);
    sqlite3_bind_blob(stmt, packed, form.packed.data(), static_cast<int>(form.packed.size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_text(stmt, text, threats_json.data(), static_cast<int>(threats_json.size()), SQLITE_STATIC);
    sqlite3_bind_null(stmt, packed);
  }
}

// {"logs":[...],"more":bool} from a statement over kRowSelect that was asked
// for one row more than limit; without "more" for the plain list, whose
// answer keeps the form it has always had.
std::string rows_json(Statement& stmt, int limit, bool with_more = true) {
  std::string out = "{\"logs\":[";
  int rows = 0;
  bool more = false;
  while (stmt.step() == SQLITE_ROW) {
    if (rows == limit) {
      more = true;
      break;
    }
    sqlite3_stmt* s = stmt.get();
    if (rows++ > 0) out += ',';
    out += "{\"id\":" + std::to_string(sqlite3_column_int(s, 0));
    out += ",\"key_code\":\"" + json_escape(column_text(s, 1)) + "\"";
    out += ",\"usernames\":" + stored_json_array(column_text(s, 2));
    out += ",\"threats_count\":" + std::to_string(sqlite3_column_int(s, 3));
    out += ",\"files_checked\":" + std::to_string(sqlite3_column_int(s, 4));
    out += std::string(",\"deep_scan\":") + (sqlite3_column_int(s, 5) != 0 ? "true" : "false");
    out += ",\"hostname\":\"" + json_escape(column_text(s, 6)) + "\"";
    out += ",\"device_ip\":\"" + json_escape(column_text(s, 7)) + "\"";
    out += ",\"hwid\":\"" + json_escape(column_text(s, 8)) + "\"";
    out += ",\"verdicts\":" + (is_null(s, 9) ? std::string("[]") : stored_json_array(column_text(s, 9)));
    out += ",\"completed_at\":\"" + json_escape(column_text(s, 10)) + "\"";
    out += ",\"scanned_at\":\"" + json_escape(column_text(s, 11)) + "\"";
    out += ",\"severity\":{\"critical\":" + std::to_string(sqlite3_column_int(s, 12)) +
           ",\"high\":" + std::to_string(sqlite3_column_int(s, 13)) +
           ",\"medium\":" + std::to_string(sqlite3_column_int(s, 14)) +
           ",\"low\":" + std::to_string(sqlite3_column_int(s, 15)) + "}";
    out += std::string(",\"repeated\":") + (sqlite3_column_int(s, 16) != 0 ? "true" : "false");
    out += ",\"incomplete\":";
    out += incomplete_json(is_null(s, 17) ? -1 : sqlite3_column_int(s, 17));
    out += '}';
  }
  if (!with_more) return out + "]}";
  out += std::string("],\"more\":") + (more ? "true" : "false") + "}";
  return out;
}

// Continues a search after report `before` (0: from the newest): appends
// the condition to `sql` and returns the report's time, which binds ?3 (the
// id binds ?4). A report deleted meanwhile leaves no time: the ids below it.
std::string add_cursor(sqlite3* db, int before, std::string& sql) {
  if (before <= 0) return {};
  Statement at(db, "SELECT scanned_at FROM scan_logs WHERE id = ?");
  at.bind(1, before);
  if (at.step() == SQLITE_ROW) {
    sql += kAfterCursor;
    return column_text(at.get(), 0);
  }
  sql += " AND s.id < ?4";
  return {};
}

void bind_cursor(Statement& stmt, int before, const std::string& cursor_at) {
  if (before <= 0) return;
  if (!cursor_at.empty()) stmt.bind(3, cursor_at);
  stmt.bind(4, before);
}

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string new_access_key() {
  unsigned char bytes[6];
  if (!platform::secure_random_bytes(bytes, sizeof bytes)) return {};
  const std::string digits = hex_text(bytes, sizeof bytes);
  std::string key = "KC-";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    key += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    if (i == 3 || i == 7) key += '-';
  }
  return key;
}

// Copies the write-ahead log into the database file when a commit says the
// log has grown, on a connection and a thread of its own. The checkpoint is
// passive: it copies what is committed without waiting for, or holding up,
// the writer, and with synchronous=FULL it syncs the log before copying and
// the file before the log may be started again. A report is on disk once
// its commit has returned, whether or not it has been copied yet; after a
// crash SQLite reads it from the log.
class WebDb::Checkpointer {
 public:
  explicit Checkpointer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  void request() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due_ = true;
    }
    wake_.notify_one();
  }

  // Copies the whole log on the writer's connection, once this thread's
  // checkpoint, if one is running, has ended: SQLite refuses a second
  // checkpoint at once rather than waiting for the first.
  void copy_all(sqlite3* writer) {
    std::lock_guard<std::mutex> turn(turn_);
    sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }

 private:
  void run() {
    sqlite3* db = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || due_; });
      if (stop_) break;
      due_ = false;
      lock.unlock();
      if (db == nullptr) db = open_connection();
      if (db != nullptr) {
        std::lock_guard<std::mutex> turn(turn_);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      }
      lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
  }

  // The file the panel's connection has open already: never created here.
  sqlite3* open_connection() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !exec(db, "PRAGMA synchronous=FULL") || !exec(db, "PRAGMA journal_mode=WAL")) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::mutex turn_;  // held by whichever connection is copying the log
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

WebDb::WebDb(std::filesystem::path path, Clock clock, WalLimits wal)
    : path_(std::move(path)), clock_(std::move(clock)), wal_(wal) {}

int WebDb::log_committed(void* self, sqlite3* db, const char*, int pages) {
  auto* me = static_cast<WebDb*>(self);
  if (!me->checkpointer_) return SQLITE_OK;
  if (pages >= me->wal_.most_pages) {
    // The checkpointer has fallen behind: copy the rest here, so that the
    // next commit starts the log again from its beginning.
    me->checkpointer_->copy_all(db);
  } else if (pages >= me->wal_.checkpoint_pages) {
    me->checkpointer_->request();
  }
  return SQLITE_OK;
}

WebDb::~WebDb() { close(); }

std::int64_t WebDb::now() const { return clock_ ? clock_() : system_seconds(); }

bool WebDb::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_locked();
}

void WebDb::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  close_locked();
}

void WebDb::close_locked() {
  checkpointer_.reset();
  {
    std::lock_guard<std::mutex> reading(reader_mutex_);
    sqlite3_close(reader_);
    reader_ = nullptr;
  }
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  list_limit_ = -1;
  stats_changes_ = -1;
}

// A file that opens but is no database shows only when the schema is
// written: then nothing is kept, so that every operation reports the
// database as unavailable.
bool WebDb::open_locked() {
  if (db_ != nullptr) return true;
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  // The reports are the players' data: the file is made readable by the
  // user alone before SQLite first opens it, and SQLite gives its journal
  // and log files the same permissions.
  if (!std::filesystem::exists(path_, ec)) platform::write_private_file(path_, "");
  sqlite3* db = nullptr;
  if (sqlite3_open(path_utf8(path_).c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=FULL");
  // The savepoint that keeps each report of a transaction apart copies the
  // pages it changes aside; in memory, not in a temporary file created,
  // written and deleted at every transaction. Nothing of it is needed after
  // a crash: the log holds only committed transactions.
  exec(db, "PRAGMA temp_store=MEMORY");
  if (!migrate(db)) {
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  list_limit_ = -1;
  checkpointer_ = std::make_unique<Checkpointer>(path_utf8(path_));
  // Replaces SQLite's own checkpoint after commits, which would make the
  // committing request copy the log while every other report waits.
  sqlite3_wal_hook(db_, &WebDb::log_committed, this);
  sqlite3* reader = nullptr;
  if (sqlite3_open_v2(path_utf8(path_).c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      exec(reader, "PRAGMA query_only=1")) {
    sqlite3_busy_timeout(reader, 5000);
    std::lock_guard<std::mutex> reading(reader_mutex_);
    reader_ = reader;
  } else {
    sqlite3_close(reader);  // the key checks then read on db_
  }
  return true;
}

std::string WebDb::generate_key(std::string& created_at, std::string& expires_at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return {};
  const std::int64_t time = now();
  const std::string created = format_utc_timestamp(time);
  const std::string expires = format_utc_timestamp(time + kAccessKeyLifetimeSeconds);
  // A clash with a stored key is possible (48 random bits): draw again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string key = new_access_key();
    if (key.empty()) return {};
    Statement stmt(db_, "INSERT INTO access_keys (key_code, created_at, expires_at, consumed) VALUES (?, ?, ?, 0)");
    if (!stmt.ok()) return {};
    stmt.bind(1, key);
    stmt.bind(2, created);
    stmt.bind(3, expires);
    const int rc = stmt.step();
    if (rc == SQLITE_DONE && sqlite3_changes(db_) == 1) {
      created_at = created;
      expires_at = expires;
      return key;
    }
    if (rc != SQLITE_CONSTRAINT) return {};
  }
  return {};
}

bool WebDb::validate_key(const std::string& key, std::string& error, std::string& expires_at) {
  std::lock_guard<std::mutex> lock(mutex_);
  return validate_locked(key, error, expires_at);
}

bool WebDb::validate_locked(const std::string& key, std::string& error, std::string& expires_at) {
  if (!open_locked()) {
    error = "База данных недоступна";
    return false;
  }
  Statement stmt(db_, "SELECT expires_at, consumed FROM access_keys WHERE key_code = ?");
  stmt.bind(1, key);
  if (stmt.step() != SQLITE_ROW) {
    error = "Ключ не найден";
    return false;
  }
  expires_at = column_text(stmt.get(), 0);
  error = key_refusal(sqlite3_column_int(stmt.get(), 1) != 0, expires_at, now());
  return error.empty();
}

bool WebDb::consume_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error, expires_at;
  if (!validate_locked(key, error, expires_at)) return false;
  // consumed = 0 keeps a key from being consumed twice, also by another
  // program that shares the file.
  Statement stmt(db_, "UPDATE access_keys SET consumed = 1, used_at = ? WHERE key_code = ? AND consumed = 0");
  stmt.bind(1, format_utc_timestamp(now()));
  stmt.bind(2, key);
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool WebDb::can_submit(const std::string& key) {
  {
    std::lock_guard<std::mutex> reading(reader_mutex_);
    if (reader_ != nullptr) return can_submit_on(reader_, key);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  return can_submit_on(db_, key);
}

bool WebDb::can_submit_on(sqlite3* db, const std::string& key) {
  Statement stmt(db, "SELECT consumed, used_at FROM access_keys WHERE key_code = ?");
  stmt.bind(1, key);
  if (stmt.step() != SQLITE_ROW) return false;
  if (sqlite3_column_int(stmt.get(), 0) == 0 || is_null(stmt.get(), 1)) return false;
  const auto used_at = parse_utc_timestamp(column_text(stmt.get(), 1));
  if (!used_at) return true;
  return now() - *used_at < kSubmitWindowSeconds;
}

struct WebDb::PendingScan {
  const std::string& key;
  const std::string& usernames;
  const std::string& threats_json;
  int threats_count;
  int files_checked;
  bool deep_scan;
  const std::string& hostname;
  const std::string& device_ip;
  const std::string& hwid;
  const ReportCoverage& coverage;
  SavedScan result;
  bool done = false;
  bool leads = false;  // handed the turn to write the next transaction
  std::condition_variable wake{};
  FindingCounts counts{};
  std::string search_text{};
  StoredFindings stored{};
};

// Inserts one report inside the open transaction.
void WebDb::insert_locked(PendingScan& p, const std::string& scanned_at) {
  Statement count(db_, "SELECT COUNT(*) FROM scan_logs WHERE key_code = ?");
  count.bind(1, p.key);
  if (count.step() != SQLITE_ROW) return;
  if (sqlite3_column_int(count.get(), 0) >= kReportsPerKey) {
    p.result.limit_reached = true;
    return;
  }
  Statement stmt(db_,
                 "INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, files_checked, "
                 "deep_scan, hostname, device_ip, hwid, scanned_at, coverage_json, coverage_incomplete, "
                 "critical_count, high_count, medium_count, low_count, search_text, threats_found, threats_packed) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!stmt.ok()) return;
  stmt.bind(1, p.key);
  stmt.bind(2, p.usernames);
  bind_findings(stmt.get(), 3, 19, p.threats_json, p.stored);
  stmt.bind(4, p.threats_count);
  stmt.bind(5, p.files_checked);
  stmt.bind(6, p.deep_scan ? 1 : 0);
  stmt.bind(7, p.hostname);
  stmt.bind(8, p.device_ip);
  stmt.bind(9, p.hwid);
  stmt.bind(10, scanned_at);
  stmt.bind(11, p.coverage.json);
  if (p.coverage.incomplete >= 0) stmt.bind(12, p.coverage.incomplete);
  stmt.bind(13, p.counts.critical);
  stmt.bind(14, p.counts.high);
  stmt.bind(15, p.counts.medium);
  stmt.bind(16, p.counts.low);
  stmt.bind(17, p.search_text);
  if (p.coverage.threats_found >= 0) stmt.bind(18, p.coverage.threats_found);
  // Only a completed insert has an id of its own; the connection's last
  // row id would otherwise name an older report.
  if (stmt.step() == SQLITE_DONE && sqlite3_changes(db_) == 1) {
    const int id = static_cast<int>(sqlite3_last_insert_rowid(db_));
    if (store_accounts(db_, id, p.usernames)) p.result.id = id;
  }
}

// Writes a batch in one transaction. A report whose insert failed is not
// stored and the others are; if the commit fails, none is.
void WebDb::write_batch(std::vector<PendingScan*>& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked() || !exec(db_, "BEGIN IMMEDIATE")) return;
  const std::string scanned_at = format_utc_timestamp(now());
  for (PendingScan* p : batch) {
    exec(db_, "SAVEPOINT one_report");
    insert_locked(*p, scanned_at);
    if (p->result.id <= 0) exec(db_, "ROLLBACK TO one_report");
    exec(db_, "RELEASE one_report");
  }
  list_limit_ = -1;
  if (!exec(db_, "COMMIT")) {
    exec(db_, "ROLLBACK");
    for (PendingScan* p : batch) p->result.id = 0;
  }
}

SavedScan WebDb::save_scan(const std::string& key, const std::string& usernames, const std::string& threats_json,
                           int threats_count, int files_checked, bool deep_scan, const std::string& hostname,
                           const std::string& device_ip, const std::string& hwid,
                           const ReportCoverage& coverage) {
  PendingScan mine{key, usernames, threats_json, threats_count, files_checked, deep_scan, hostname,
                   device_ip, hwid, coverage, {}, false};
  mine.counts = coverage.levels ? *coverage.levels : count_finding_levels(threats_json);
  mine.search_text = search_text_of(key, usernames, hostname, device_ip, hwid);
  // Deflated here, on the caller's thread, while other callers' reports are
  // being written: the writer only copies the bytes.
  mine.stored = store_form(threats_json);
  std::unique_lock<std::mutex> lock(queue_mutex_);
  queue_.push_back(&mine);
  // Someone is writing: the reports that wait meanwhile go into the next
  // transaction, written by the first of their callers once this one ends.
  if (writing_) {
    mine.wake.wait(lock, [&] { return mine.done || mine.leads; });
    if (mine.done) return mine.result;
  }
  // One transaction, then the turn passes: a caller that kept writing the
  // next arrivals' reports would hold its own answer back for as long as
  // reports keep coming. Each caller is woken alone, when its report is
  // written or the turn is its own.
  writing_ = true;
  std::vector<PendingScan*> batch;
  batch.swap(queue_);
  lock.unlock();
  write_batch(batch);
  lock.lock();
  for (PendingScan* p : batch) {
    p->done = true;
    if (p != &mine) p->wake.notify_one();
  }
  if (queue_.empty()) {
    writing_ = false;
  } else {
    queue_.front()->leads = true;
    queue_.front()->wake.notify_one();
  }
  return mine.result;
}

bool WebDb::get_scan_by_key(const std::string& key, WebScanLog& log) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  // Reports stored within the same second: the later insert is the newer.
  const std::string sql = std::string(kReportColumns) + "WHERE key_code = ? ORDER BY scanned_at DESC, id DESC LIMIT 1";
  Statement stmt(db_, sql.c_str());
  stmt.bind(1, key);
  if (stmt.step() != SQLITE_ROW) return false;
  load_report_row(stmt.get(), log);
  return true;
}

bool WebDb::get_scan_by_id(int id, WebScanLog& log) {
  if (id <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  const std::string sql = std::string(kReportColumns) + "WHERE id = ? LIMIT 1";
  Statement stmt(db_, sql.c_str());
  stmt.bind(1, id);
  if (stmt.step() != SQLITE_ROW) return false;
  load_report_row(stmt.get(), log);
  return true;
}

bool WebDb::complete_scan(int id, const std::string& verdicts) {
  if (id <= 0 || verdicts.empty() || verdicts[0] != '[') return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_, "UPDATE scan_logs SET verdicts = ?, completed_at = ?, decision = ? WHERE id = ?");
  stmt.bind(1, verdicts);
  stmt.bind(2, format_utc_timestamp(now()));
  stmt.bind(3, verdict_decision(verdicts));
  stmt.bind(4, id);
  list_limit_ = -1;
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

// The verdict goes in as the last element of the stored array, in one
// statement, so that two moderators recording verdicts at once both keep
// theirs.
bool WebDb::append_verdict(int id, const std::string& verdict) {
  if (id <= 0 || verdict.empty() || verdict[0] != '{') return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_, kAppendVerdictSql);
  stmt.bind(1, verdict);
  stmt.bind(2, format_utc_timestamp(now()));
  stmt.bind(3, id);
  stmt.bind(4, decision_of_verdict(verdict));
  list_limit_ = -1;
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool WebDb::delete_scan(int id) {
  if (id <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_, "DELETE FROM scan_logs WHERE id = ?");
  stmt.bind(1, id);
  list_limit_ = -1;
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

std::string WebDb::list_scans_json(int limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The moderator's pages ask for the list every few seconds, and it
  // changes only when a report is stored, completed or deleted.
  if (db_ != nullptr && limit == list_limit_) return list_cache_;
  std::string out = "{\"logs\":[]}";
  if (open_locked()) {
    Statement stmt(db_, (std::string(kRowSelect) + "WHERE 1" + kRowOrder).c_str());
    stmt.bind(5, limit);
    out = rows_json(stmt, limit, false);
  }
  if (db_ != nullptr) {
    list_cache_ = out;
    list_limit_ = limit;
  }
  return out;
}

bool WebDb::search_scans_json(const ScanQuery& query, std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  std::string sql = kRowSelect;
  // The search's narrow index in the list's order: a search that finds
  // little reads every entry of it, and none of the rows.
  if (!query.text.empty()) sql += "INDEXED BY idx_scan_logs_search ";
  sql += "WHERE 1";
  if (!query.text.empty()) sql += " AND instr(s.search_text, ?1) > 0";
  if (!query.decision.empty()) sql += " AND s.decision = ?2";
  const std::string cursor_at = add_cursor(db_, query.before, sql);
  sql += kRowOrder;
  Statement stmt(db_, sql.c_str());
  if (!stmt.ok()) return false;
  if (!query.text.empty()) stmt.bind(1, search_needle(query.text));
  if (!query.decision.empty()) stmt.bind(2, query.decision == "pending" ? std::string() : query.decision);
  bind_cursor(stmt, query.before, cursor_at);
  stmt.bind(5, query.limit + 1);
  out = rows_json(stmt, query.limit);
  return true;
}

bool WebDb::related_scans_json(int id, int before, int limit, std::string& out) {
  if (id <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  std::string hwid, hostname;
  {
    Statement stmt(db_, "SELECT hwid, hostname FROM scan_logs WHERE id = ?");
    stmt.bind(1, id);
    if (stmt.step() != SQLITE_ROW) return false;
    hwid = column_text(stmt.get(), 0);
    hostname = column_text(stmt.get(), 1);
  }
  // Each way of being related is a lookup in an index of its own.
  std::string sql = std::string(kRowSelect) +
                    "WHERE s.id <> ?1 AND (s.id IN (SELECT b.scan_id FROM scan_accounts a JOIN scan_accounts b ON "
                    "b.name_key = a.name_key WHERE a.scan_id = ?1)";
  if (!hwid.empty()) sql += " OR s.hwid = ?2";
  if (!hostname.empty()) sql += " OR s.hostname = ?6";
  sql += ")";
  const std::string cursor_at = add_cursor(db_, before, sql);
  sql += kRowOrder;
  Statement stmt(db_, sql.c_str());
  if (!stmt.ok()) return false;
  stmt.bind(1, id);
  if (!hwid.empty()) stmt.bind(2, hwid);
  if (!hostname.empty()) stmt.bind(6, hostname);
  bind_cursor(stmt, before, cursor_at);
  stmt.bind(5, limit + 1);
  out = rows_json(stmt, limit);
  return true;
}

bool WebDb::scan_stats(ScanStats& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = {};
  if (!open_locked()) return false;
  // The pages ask every few seconds; the counts change only with the rows.
  long long version = -1;
  {
    Statement stmt(db_, "PRAGMA data_version");
    if (stmt.step() == SQLITE_ROW) version = sqlite3_column_int64(stmt.get(), 0);
  }
  const long long changes = sqlite3_total_changes(db_);
  if (version >= 0 && version == stats_version_ && changes == stats_changes_) {
    out = stats_cache_;
    return true;
  }
  Statement stmt(db_, "SELECT decision, COUNT(*) FROM scan_logs GROUP BY decision");
  int rc = SQLITE_ERROR;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    out.add(column_text(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1));
  }
  if (rc != SQLITE_DONE) return false;
  stats_cache_ = out;
  stats_version_ = version;
  stats_changes_ = changes;
  return true;
}

bool WebDb::note_key_entered_from(const std::string& key, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_, "UPDATE access_keys SET used_address = ? WHERE key_code = ? AND consumed <> 0");
  stmt.bind(1, address);
  stmt.bind(2, key);
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool WebDb::read_key(const std::string& key, KeyRecord& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out = {};
  if (!open_locked()) return false;
  {
    Statement stmt(db_,
                   "SELECT key_code, created_at, expires_at, used_at, consumed, used_address FROM access_keys WHERE "
                   "key_code = ?");
    stmt.bind(1, key);
    if (stmt.step() != SQLITE_ROW) return false;
    sqlite3_stmt* r = stmt.get();
    out.key_code = column_text(r, 0);
    out.created_at = column_text(r, 1);
    out.expires_at = column_text(r, 2);
    out.entered = sqlite3_column_int(r, 4) != 0;
    out.entered_at = column_text(r, 3);
    out.entered_from = column_text(r, 5);
  }
  Statement stmt(db_, "SELECT COUNT(*), COALESCE(MAX(id), 0) FROM scan_logs WHERE key_code = ?");
  stmt.bind(1, key);
  if (stmt.step() != SQLITE_ROW) return false;
  out.reports = sqlite3_column_int(stmt.get(), 0);
  out.newest_report_id = sqlite3_column_int(stmt.get(), 1);
  out.now = now();
  return true;
}

std::string WebDb::describe() const { return path_utf8(path_); }

AddModerator WebDb::add_moderator(const std::string& name, const std::string& token_digest,
                                  const std::string& created_by) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return AddModerator::failed;
  Statement stmt(db_,
                 "INSERT INTO moderators (name, name_key, token_digest, created_at, created_by) VALUES (?, ?, ?, ?, ?)");
  stmt.bind(1, name);
  stmt.bind(2, to_lower(name));
  stmt.bind(3, token_digest);
  stmt.bind(4, format_utc_timestamp(now()));
  stmt.bind(5, created_by);
  const int rc = stmt.step();
  if (rc == SQLITE_DONE && sqlite3_changes(db_) == 1) return AddModerator::added;
  return rc == SQLITE_CONSTRAINT ? AddModerator::name_taken : AddModerator::failed;
}

bool WebDb::remove_moderator(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_, "DELETE FROM moderators WHERE name_key = ?");
  stmt.bind(1, to_lower(name));
  return stmt.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool WebDb::list_moderators(std::vector<ModeratorAccount>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  if (!open_locked()) return false;
  Statement stmt(db_, "SELECT name, created_at, created_by FROM moderators ORDER BY name_key");
  int rc = SQLITE_ERROR;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    out.push_back({column_text(stmt.get(), 0), column_text(stmt.get(), 1), column_text(stmt.get(), 2)});
  }
  return rc == SQLITE_DONE;
}

bool WebDb::moderator_digests(std::vector<std::pair<std::string, std::string>>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  if (!open_locked()) return false;
  Statement stmt(db_, "SELECT name, token_digest FROM moderators");
  int rc = SQLITE_ERROR;
  while ((rc = stmt.step()) == SQLITE_ROW) out.emplace_back(column_text(stmt.get(), 0), column_text(stmt.get(), 1));
  return rc == SQLITE_DONE;
}

bool WebDb::append_audit(const AuditEntry& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_,
                 "INSERT INTO audit_log (at, actor, action, key_code, report_id, detail, address) VALUES (?, ?, ?, ?, "
                 "?, ?, ?)");
  stmt.bind(1, e.at.empty() ? format_utc_timestamp(now()) : e.at);
  stmt.bind(2, e.actor);
  stmt.bind(3, e.action);
  stmt.bind(4, e.key_code);
  stmt.bind(5, e.report_id);
  stmt.bind(6, e.detail);
  stmt.bind(7, e.address);
  return stmt.step() == SQLITE_DONE;
}

bool WebDb::list_audit(int limit, std::int64_t before, const std::string& key_code, std::vector<AuditEntry>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  if (!open_locked()) return false;
  Statement stmt(db_,
                 "SELECT id, at, actor, action, key_code, report_id, detail, address FROM audit_log WHERE (?1 <= 0 OR "
                 "id < ?1) AND (?2 = '' OR key_code = ?2) ORDER BY id DESC LIMIT ?3");
  stmt.bind(1, before);
  stmt.bind(2, key_code);
  stmt.bind(3, limit);
  int rc = SQLITE_ERROR;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    sqlite3_stmt* r = stmt.get();
    out.push_back({sqlite3_column_int64(r, 0), column_text(r, 1), column_text(r, 2), column_text(r, 3),
                   column_text(r, 4), sqlite3_column_int(r, 5), column_text(r, 6), column_text(r, 7)});
  }
  return rc == SQLITE_DONE;
}

bool WebDb::is_empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  Statement stmt(db_,
                 "SELECT (SELECT COUNT(*) FROM access_keys) + (SELECT COUNT(*) FROM scan_logs) + (SELECT COUNT(*) FROM "
                 "moderators) + (SELECT COUNT(*) FROM audit_log)");
  return stmt.step() == SQLITE_ROW && sqlite3_column_int64(stmt.get(), 0) == 0;
}

bool WebDb::export_rows(StoreRows& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return false;
  int rc = SQLITE_ERROR;
  {
    Statement stmt(db_, "SELECT id, key_code, created_at, expires_at, used_at, consumed FROM access_keys ORDER BY id");
    while ((rc = stmt.step()) == SQLITE_ROW) {
      sqlite3_stmt* r = stmt.get();
      rows.keys.push_back({sqlite3_column_int(r, 0), column_text(r, 1), column_text(r, 2), column_text(r, 3),
                           column_text(r, 4), !is_null(r, 4), sqlite3_column_int(r, 5)});
    }
    if (rc != SQLITE_DONE) return false;
  }
  {
    const std::string sql = std::string(kReportColumns) + "ORDER BY id";
    Statement stmt(db_, sql.c_str());
    while ((rc = stmt.step()) == SQLITE_ROW) {
      load_report_row(stmt.get(), rows.reports.emplace_back());
      // A copy without a report's findings would lose them for good.
      if (rows.reports.back().findings_unreadable) return false;
    }
    if (rc != SQLITE_DONE) return false;
  }
  {
    Statement stmt(db_, "SELECT name, token_digest, created_at, created_by FROM moderators ORDER BY id");
    while ((rc = stmt.step()) == SQLITE_ROW) {
      sqlite3_stmt* r = stmt.get();
      rows.moderators.push_back({column_text(r, 0), column_text(r, 1), column_text(r, 2), column_text(r, 3)});
    }
    if (rc != SQLITE_DONE) return false;
  }
  {
    Statement stmt(db_, "SELECT id, at, actor, action, key_code, report_id, detail, address FROM audit_log ORDER BY id");
    while ((rc = stmt.step()) == SQLITE_ROW) {
      sqlite3_stmt* r = stmt.get();
      rows.audit.push_back({sqlite3_column_int64(r, 0), column_text(r, 1), column_text(r, 2), column_text(r, 3),
                            column_text(r, 4), sqlite3_column_int(r, 5), column_text(r, 6), column_text(r, 7)});
    }
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

bool WebDb::import_rows(const StoreRows& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked() || !exec(db_, "BEGIN IMMEDIATE")) return false;
  bool ok = true;
  for (const auto& k : rows.keys) {
    if (!ok) break;
    Statement stmt(db_, "INSERT INTO access_keys (id, key_code, created_at, expires_at, used_at, consumed) VALUES (?, ?, ?, ?, ?, ?)");
    stmt.bind(1, k.id);
    stmt.bind(2, k.key_code);
    stmt.bind(3, k.created_at);
    stmt.bind(4, k.expires_at);
    if (k.used) stmt.bind(5, k.used_at);
    stmt.bind(6, k.consumed);
    ok = stmt.step() == SQLITE_DONE;
  }
  for (const auto& r : rows.reports) {
    if (!ok) break;
    Statement stmt(db_,
                   "INSERT INTO scan_logs (id, key_code, usernames, threats_json, threats_count, files_checked, "
                   "deep_scan, hostname, device_ip, hwid, verdicts, completed_at, scanned_at, coverage_json, "
                   "coverage_incomplete, threats_found, threats_packed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?)");
    stmt.bind(1, r.id);
    stmt.bind(2, r.key_code);
    stmt.bind(3, r.usernames);
    const StoredFindings form = store_form(r.threats_json);
    bind_findings(stmt.get(), 4, 17, r.threats_json, form);
    stmt.bind(5, r.threats_count);
    stmt.bind(6, r.files_checked);
    stmt.bind(7, r.deep_scan ? 1 : 0);
    stmt.bind(8, r.hostname);
    stmt.bind(9, r.device_ip);
    stmt.bind(10, r.hwid);
    stmt.bind(11, r.verdicts);
    stmt.bind(12, r.completed_at);
    stmt.bind(13, r.scanned_at);
    stmt.bind(14, r.coverage_json);
    if (r.coverage_incomplete >= 0) stmt.bind(15, r.coverage_incomplete);
    if (r.threats_found >= 0) stmt.bind(16, r.threats_found);
    ok = stmt.step() == SQLITE_DONE &&
         store_summary(db_, r.id, r.threats_json, r.verdicts, r.usernames,
                       search_text_of(r.key_code, r.usernames, r.hostname, r.device_ip, r.hwid));
  }
  for (const auto& m : rows.moderators) {
    if (!ok) break;
    Statement stmt(db_, "INSERT INTO moderators (name, name_key, token_digest, created_at, created_by) VALUES (?, ?, ?, ?, ?)");
    stmt.bind(1, m.name);
    stmt.bind(2, to_lower(m.name));
    stmt.bind(3, m.token_digest);
    stmt.bind(4, m.created_at);
    stmt.bind(5, m.created_by);
    ok = stmt.step() == SQLITE_DONE;
  }
  for (const auto& e : rows.audit) {
    if (!ok) break;
    Statement stmt(db_, "INSERT INTO audit_log (id, at, actor, action, key_code, report_id, detail, address) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    stmt.bind(1, e.id);
    stmt.bind(2, e.at);
    stmt.bind(3, e.actor);
    stmt.bind(4, e.action);
    stmt.bind(5, e.key_code);
    stmt.bind(6, e.report_id);
    stmt.bind(7, e.detail);
    stmt.bind(8, e.address);
    ok = stmt.step() == SQLITE_DONE;
  }
  list_limit_ = -1;
  if (ok && exec(db_, "COMMIT")) return true;
  exec(db_, "ROLLBACK");
  return false;
}

}  // namespace kestrel
