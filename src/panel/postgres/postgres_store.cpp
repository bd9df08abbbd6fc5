// The panel's store on a PostgreSQL server, through libpq, for networks
// where several panel instances share one database.
//
// Every operation takes a connection from a small pool and returns it; a
// connection that broke is dropped and the next operation dials again.
// Nothing read is kept between requests: the list, the moderator accounts
// and the keys are read from the server each time, so what one instance
// wrote is what every instance answers with next. Values always go in as
// parameters ($1, $2 ...), never into the statement's text.
//
// What must hold across instances is settled by the server: a key is
// consumed by a single conditional UPDATE ... RETURNING; a report is stored
// in a transaction that first locks its key's row, so the five-per-key cap
// cannot be passed by reports arriving at several instances at once;
// schema migrations run under an advisory lock.
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <libpq-fe.h>

#include "base/json.h"
#include "base/time.h"
#include "panel/json_fields.h"
#include "panel/migrations.h"
#include "panel/open_store.h"

namespace kestrel {
namespace {

// Any number that no other program on the server is likely to lock.
constexpr long long kMigrationLock = 0x4b65737472656c;
constexpr size_t kIdleConnections = 16;

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long to_number(const char* text) {
  long long value = 0;
  if (text == nullptr) return 0;
  const char* end = text;
  while (*end != '\0') ++end;
  std::from_chars(text, end, value);
  return value;
}

using Param = std::optional<std::string>;  // none: NULL

// A result, cleared when it goes out of scope.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool ok() const {
    const auto status = PQresultStatus(result_);
    return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
  }
  int rows() const { return ok() ? PQntuples(result_) : 0; }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column)));
  }
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  long long number(int row, int column) const { return to_number(PQgetvalue(result_, row, column)); }
  // The SQLSTATE of a failure, e.g. "23505" for a unique violation.
  std::string state() const {
    const char* code = result_ != nullptr ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return code != nullptr ? code : "";
  }

 private:
  PGresult* result_;
};

class PostgresStore final : public PanelStore {
 public:
  PostgresStore(std::string url, StoreClock clock) : url_(std::move(url)), clock_(std::move(clock)) {}
  ~PostgresStore() override {
    for (PGconn* c : idle_) PQfinish(c);
  }

  bool open() override {
    Connection c(*this);
    return c.ok();
  }
  std::string describe() const override { return mask_database_url(url_); }

  // The last reason a connection failed, without the address.
  std::string last_error() {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    return last_error_;
  }

  std::string generate_key(std::string& created_at, std::string& expires_at) override {
    Connection c(*this);
    if (!c.ok()) return {};
    const std::int64_t time = now();
    const std::string created = format_utc_timestamp(time);
    const std::string expires = format_utc_timestamp(time + kAccessKeyLifetimeSeconds);
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string key = new_access_key();
      if (key.empty()) return {};
      const Result r = c.run(
          "INSERT INTO access_keys (key_code, created_at, expires_at, consumed) VALUES ($1, $2, $3, 0) ON CONFLICT "
          "(key_code) DO NOTHING RETURNING id",
          {key, created, expires});
      if (!r.ok()) return {};
      if (r.rows() == 1) {
        created_at = created;
        expires_at = expires;
        return key;
      }
    }
    return {};
  }

  bool validate_key(const std::string& key, std::string& error, std::string& expires_at) override {
    Connection c(*this);
    if (!c.ok()) {
      error = "База данных недоступна";
      return false;
    }
    return validate(c, key, error, expires_at);
  }

  bool consume_key(const std::string& key) override {
    Connection c(*this);
    if (!c.ok()) return false;
    std::string error, expires_at;
    if (!validate(c, key, error, expires_at)) return false;
    // One statement decides: of any number of callers on any number of
    // instances, only the one whose UPDATE changed the row gets it back.
    const Result r = c.run(
        "UPDATE access_keys SET consumed = 1, used_at = $1 WHERE key_code = $2 AND consumed = 0 RETURNING id",
        {format_utc_timestamp(now()), key});
    return r.rows() == 1;
  }

  bool can_submit(const std::string& key) override {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT consumed, used_at FROM access_keys WHERE key_code = $1", {key});
    if (r.rows() != 1) return false;
    if (r.number(0, 0) == 0 || r.is_null(0, 1)) return false;
    const auto used_at = parse_utc_timestamp(r.text(0, 1));
    if (!used_at) return true;
    return now() - *used_at < kSubmitWindowSeconds;
  }

  SavedScan save_scan(const std::string& key, const std::string& usernames, const std::string& threats_json,
                      int threats_count, int files_checked, bool deep_scan, const std::string& hostname,
                      const std::string& device_ip, const std::string& hwid,
                      const ReportCoverage& coverage = {}) override {
    SavedScan saved;
    Connection c(*this);
    if (!c.ok() || !c.run("BEGIN", {}).ok()) return saved;
    // The key's row is locked until the commit: reports under one key are
    // counted and stored one after another, whichever instance took them.
    bool ok = c.run("SELECT id FROM access_keys WHERE key_code = $1 FOR UPDATE", {key}).ok();
    const Result count = c.run("SELECT COUNT(*) FROM scan_logs WHERE key_code = $1", {key});
    ok = ok && count.rows() == 1;
    if (ok && count.number(0, 0) >= kReportsPerKey) {
      saved.limit_reached = true;
      ok = false;
    }
    if (ok) {
      const Result r = c.run(
          "INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, files_checked, deep_scan, "
          "hostname, device_ip, hwid, scanned_at, coverage_json, coverage_incomplete) VALUES ($1, $2, $3, $4, $5, $6, "
          "$7, $8, $9, $10, $11, $12) RETURNING id",
          {key, usernames, threats_json, std::to_string(threats_count), std::to_string(files_checked),
           deep_scan ? "1" : "0", hostname, device_ip, hwid, format_utc_timestamp(now()), coverage.json,
           incomplete_param(coverage.incomplete)});
      if (r.rows() == 1) saved.id = static_cast<int>(r.number(0, 0));
    }
    if (saved.id > 0 && c.run("COMMIT", {}).ok()) return saved;
    c.run("ROLLBACK", {});
    saved.id = 0;
    return saved;
  }

  bool get_scan_by_key(const std::string& key, WebScanLog& log) override {
    return read_report(std::string(kReportColumns) + "WHERE key_code = $1 ORDER BY scanned_at DESC, id DESC LIMIT 1",
                       key, log);
  }

  bool get_scan_by_id(int id, WebScanLog& log) override {
    if (id <= 0) return false;
    return read_report(std::string(kReportColumns) + "WHERE id = $1", std::to_string(id), log);
  }

  bool append_verdict(int id, const std::string& verdict) override {
    if (id <= 0 || verdict.empty() || verdict[0] != '{') return false;
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(
        "UPDATE scan_logs SET verdicts = CASE WHEN trim(verdicts) LIKE '[%]' AND trim(substr(trim(verdicts), 2, "
        "length(trim(verdicts)) - 2)) <> '' THEN substr(trim(verdicts), 1, length(trim(verdicts)) - 1) || ',' || $1 "
        "|| ']' ELSE '[' || $1 || ']' END, completed_at = $2 WHERE id = $3 RETURNING id",
        {verdict, format_utc_timestamp(now()), std::to_string(id)});
    return r.rows() == 1;
  }

  bool delete_scan(int id) override {
    if (id <= 0) return false;
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run("DELETE FROM scan_logs WHERE id = $1 RETURNING id", {std::to_string(id)}).rows() == 1;
  }

  std::string list_scans_json(int limit) override {
    std::string out = "{\"logs\":[";
    Connection c(*this);
    if (c.ok()) {
      const Result r = c.run(
          "SELECT id, key_code, usernames, threats_count, files_checked, deep_scan, hostname, device_ip, hwid, "
          "verdicts, completed_at, scanned_at, coverage_incomplete FROM scan_logs ORDER BY scanned_at DESC, id DESC "
          "LIMIT $1",
          {std::to_string(limit)});
      for (int i = 0; i < r.rows(); ++i) {
        if (i > 0) out += ',';
        out += "{\"id\":" + std::to_string(r.number(i, 0));
        out += ",\"key_code\":\"" + json_escape(r.text(i, 1)) + "\"";
        out += ",\"usernames\":" + stored_json_array(r.text(i, 2));
        out += ",\"threats_count\":" + std::to_string(r.number(i, 3));
        out += ",\"files_checked\":" + std::to_string(r.number(i, 4));
        out += std::string(",\"deep_scan\":") + (r.number(i, 5) != 0 ? "true" : "false");
        out += ",\"hostname\":\"" + json_escape(r.text(i, 6)) + "\"";
        out += ",\"device_ip\":\"" + json_escape(r.text(i, 7)) + "\"";
        out += ",\"hwid\":\"" + json_escape(r.text(i, 8)) + "\"";
        out += ",\"verdicts\":" + stored_json_array(r.text(i, 9));
        out += ",\"completed_at\":\"" + json_escape(r.text(i, 10)) + "\"";
        out += ",\"scanned_at\":\"" + json_escape(r.text(i, 11)) + "\"";
        out += ",\"incomplete\":";
        out += incomplete_json(r.is_null(i, 12) ? -1 : static_cast<int>(r.number(i, 12) != 0));
        out += '}';
      }
    }
    return out + "]}";
  }

  AddModerator add_moderator(const std::string& name, const std::string& token_digest,
                             const std::string& created_by) override {
    Connection c(*this);
    if (!c.ok()) return AddModerator::failed;
    const Result r = c.run(
        "INSERT INTO moderators (name, name_key, token_digest, created_at, created_by) VALUES ($1, lower($1), $2, $3, "
        "$4) ON CONFLICT DO NOTHING RETURNING id",
        {name, token_digest, format_utc_timestamp(now()), created_by});
    if (!r.ok()) return AddModerator::failed;
    return r.rows() == 1 ? AddModerator::added : AddModerator::name_taken;
  }

  bool remove_moderator(const std::string& name) override {
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run("DELETE FROM moderators WHERE name_key = lower($1) RETURNING id", {name}).rows() >= 1;
  }

  bool list_moderators(std::vector<ModeratorAccount>& out) override {
    out.clear();
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT name, created_at, created_by FROM moderators ORDER BY name_key", {});
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
    return r.ok();
  }

  bool moderator_digests(std::vector<std::pair<std::string, std::string>>& out) override {
    out.clear();
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT name, token_digest FROM moderators", {});
    for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0), r.text(i, 1));
    return r.ok();
  }

  bool append_audit(const AuditEntry& e) override {
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run(
                "INSERT INTO audit_log (at, actor, action, key_code, report_id, detail, address) VALUES ($1, $2, $3, "
                "$4, $5, $6, $7)",
                {e.at.empty() ? format_utc_timestamp(now()) : e.at, e.actor, e.action, e.key_code,
                 std::to_string(e.report_id), e.detail, e.address})
        .ok();
  }

  bool list_audit(int limit, std::int64_t before, const std::string& key_code, std::vector<AuditEntry>& out) override {
    out.clear();
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(
        "SELECT id, at, actor, action, key_code, report_id, detail, address FROM audit_log WHERE ($1::bigint <= 0 "
        "OR id < $1::bigint) AND ($2 = '' OR key_code = $2) ORDER BY id DESC LIMIT $3",
        {std::to_string(before), key_code, std::to_string(limit)});
    for (int i = 0; i < r.rows(); ++i) {
      out.push_back({r.number(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                     static_cast<int>(r.number(i, 5)), r.text(i, 6), r.text(i, 7)});
    }
    return r.ok();
  }

  bool is_empty() override {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(
        "SELECT (SELECT COUNT(*) FROM access_keys) + (SELECT COUNT(*) FROM scan_logs) + (SELECT COUNT(*) FROM "
        "moderators) + (SELECT COUNT(*) FROM audit_log)",
        {});
    return r.rows() == 1 && r.number(0, 0) == 0;
  }

  bool export_rows(StoreRows& rows) override {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result keys = c.run("SELECT id, key_code, created_at, expires_at, used_at, consumed FROM access_keys ORDER BY id", {});
    for (int i = 0; i < keys.rows(); ++i) {
      rows.keys.push_back({static_cast<int>(keys.number(i, 0)), keys.text(i, 1), keys.text(i, 2), keys.text(i, 3),
                           keys.text(i, 4), !keys.is_null(i, 4), static_cast<int>(keys.number(i, 5))});
    }
    const Result reports = c.run(std::string(kReportColumns) + "ORDER BY id", {});
    for (int i = 0; i < reports.rows(); ++i) load_report(reports, i, rows.reports.emplace_back());
    const Result mods = c.run("SELECT name, token_digest, created_at, created_by FROM moderators ORDER BY id", {});
    for (int i = 0; i < mods.rows(); ++i) {
      rows.moderators.push_back({mods.text(i, 0), mods.text(i, 1), mods.text(i, 2), mods.text(i, 3)});
    }
    std::vector<AuditEntry> audit;
    const bool audit_ok = list_audit(INT32_MAX, 0, "", audit);
    rows.audit.assign(audit.rbegin(), audit.rend());
    return keys.ok() && reports.ok() && mods.ok() && audit_ok;
  }

  bool import_rows(const StoreRows& rows) override {
    Connection c(*this);
    if (!c.ok() || !c.run("BEGIN", {}).ok()) return false;
    bool ok = true;
    for (const auto& k : rows.keys) {
      if (!ok) break;
      ok = c.run("INSERT INTO access_keys (id, key_code, created_at, expires_at, used_at, consumed) VALUES ($1, $2, $3, "
                 "$4, $5, $6)",
                 {std::to_string(k.id), k.key_code, k.created_at, k.expires_at, k.used ? Param(k.used_at) : Param(),
                  std::to_string(k.consumed)})
               .ok();
    }
    for (const auto& r : rows.reports) {
      if (!ok) break;
      ok = c.run("INSERT INTO scan_logs (id, key_code, usernames, threats_json, threats_count, files_checked, "
                 "deep_scan, hostname, device_ip, hwid, verdicts, completed_at, scanned_at, coverage_json, "
                 "coverage_incomplete) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
                 {std::to_string(r.id), r.key_code, r.usernames, r.threats_json, std::to_string(r.threats_count),
                  std::to_string(r.files_checked), r.deep_scan ? "1" : "0", r.hostname, r.device_ip, r.hwid,
                  r.verdicts, r.completed_at, r.scanned_at, r.coverage_json, incomplete_param(r.coverage_incomplete)})
               .ok();
    }
    for (const auto& m : rows.moderators) {
      if (!ok) break;
      ok = c.run("INSERT INTO moderators (name, name_key, token_digest, created_at, created_by) VALUES ($1, lower($1), "
                 "$2, $3, $4)",
                 {m.name, m.token_digest, m.created_at, m.created_by})
               .ok();
    }
    for (const auto& e : rows.audit) {
      if (!ok) break;
      ok = c.run("INSERT INTO audit_log (id, at, actor, action, key_code, report_id, detail, address) VALUES ($1, $2, "
                 "$3, $4, $5, $6, $7, $8)",
                 {std::to_string(e.id), e.at, e.actor, e.action, e.key_code, std::to_string(e.report_id), e.detail,
                  e.address})
               .ok();
    }
    // New rows continue after the copied ids.
    for (const char* table : {"access_keys", "scan_logs", "moderators", "audit_log"}) {
      if (!ok) break;
      const std::string sql = std::string("SELECT setval(pg_get_serial_sequence('") + table +
                              "', 'id'), COALESCE((SELECT MAX(id) FROM " + table + "), 0) + 1, false)";
      ok = c.run(sql, {}).ok();
    }
    if (ok && c.run("COMMIT", {}).ok()) return true;
    c.run("ROLLBACK", {});
    return false;
  }

 private:
  static constexpr const char* kReportColumns =
      "SELECT id, key_code, usernames, threats_json, threats_count, files_checked, deep_scan, hostname, "
      "device_ip, hwid, verdicts, completed_at, scanned_at, coverage_json, coverage_incomplete, (SELECT created_at "
      "FROM access_keys WHERE access_keys.key_code = scan_logs.key_code) FROM scan_logs ";

  // A pooled connection for the length of one operation.
  class Connection {
   public:
    explicit Connection(PostgresStore& store) : store_(store), conn_(store.acquire()) {}
    ~Connection() { store_.release(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return conn_ != nullptr; }
    // A parameter holding a NUL byte (which the server's text cannot hold,
    // and libpq would cut short) fails the statement without sending it.
    Result run(const std::string& sql, const std::vector<Param>& params) const {
      for (const auto& p : params) {
        if (p && p->find('\0') != std::string::npos) return Result(nullptr);
      }
      std::vector<const char*> values;
      values.reserve(params.size());
      for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
      return Result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0));
    }

   private:
    PostgresStore& store_;
    PGconn* conn_;
  };

  std::int64_t now() const { return clock_ ? clock_() : system_seconds(); }

  static void load_report(const Result& r, int i, WebScanLog& log) {
    log.id = static_cast<int>(r.number(i, 0));
    log.key_code = r.text(i, 1);
    log.usernames = r.text(i, 2);
    log.threats_json = r.text(i, 3);
    log.threats_count = static_cast<int>(r.number(i, 4));
    log.files_checked = static_cast<int>(r.number(i, 5));
    log.deep_scan = r.number(i, 6) != 0;
    log.hostname = r.text(i, 7);
    log.device_ip = r.text(i, 8);
    log.hwid = r.text(i, 9);
    log.verdicts = r.text(i, 10);
    log.completed_at = r.text(i, 11);
    log.scanned_at = r.text(i, 12);
    log.coverage_json = r.text(i, 13);
    log.coverage_incomplete = r.is_null(i, 14) ? -1 : (r.number(i, 14) != 0 ? 1 : 0);
    log.key_created_at = r.is_null(i, 15) ? std::string() : r.text(i, 15);
  }

  // coverage_incomplete as a parameter: NULL when there is no account.
  static Param incomplete_param(int incomplete) {
    return incomplete < 0 ? Param() : Param(std::to_string(incomplete != 0 ? 1 : 0));
  }

  bool read_report(const std::string& sql, const std::string& param, WebScanLog& log) {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(sql, {param});
    if (r.rows() != 1) return false;
    load_report(r, 0, log);
    return true;
  }

  bool validate(const Connection& c, const std::string& key, std::string& error, std::string& expires_at) {
    // The server refuses text that is not UTF-8; no stored key is such text.
    if (key.find('\0') != std::string::npos || repair_utf8(key) != key) {
      error = "Ключ не найден";
      return false;
    }
    const Result r = c.run("SELECT expires_at, consumed FROM access_keys WHERE key_code = $1", {key});
    if (!r.ok()) {
      error = "База данных недоступна";
      return false;
    }
    if (r.rows() != 1) {
      error = "Ключ не найден";
      return false;
    }
    expires_at = r.text(0, 0);
    error = key_refusal(r.number(0, 1) != 0, expires_at, now());
    return error.empty();
  }

  // A connection from the pool, or a new one brought up to date; null when
  // the server cannot be reached.
  PGconn* acquire() {
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      if (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    PGconn* c = PQconnectdb(url_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      remember_failure(c);
      PQfinish(c);
      return nullptr;
    }
    if (!migrated_.load() && !migrate(c)) {
      remember_failure(c);
      PQfinish(c);
      return nullptr;
    }
    return c;
  }

  void release(PGconn* c) {
    if (c == nullptr) return;
    // A connection left inside a transaction, or broken, is not reused.
    if (PQstatus(c) != CONNECTION_OK || PQtransactionStatus(c) != PQTRANS_IDLE) {
      PQfinish(c);
      return;
    }
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (idle_.size() < kIdleConnections) {
      idle_.push_back(c);
      return;
    }
    PQfinish(c);
  }

  // libpq's message names the host and the user; a malformed address can
  // be quoted in it, so its password is struck out.
  void remember_failure(PGconn* c) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    const char* message = c != nullptr ? PQerrorMessage(c) : nullptr;
    last_error_ = without_database_secrets(
        message != nullptr && *message != '\0' ? message : "the server cannot be reached", url_);
    while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == ' ')) last_error_.pop_back();
  }

  // Applies the steps of panel_migrations() the database has not had, one
  // instance at a time.
  bool migrate(PGconn* conn) {
    auto exec = [conn](const std::string& sql) {
      const Result r(PQexec(conn, sql.c_str()));
      return r.ok();
    };
    auto exec_result = [conn](const std::string& sql) { return Result(PQexec(conn, sql.c_str())); };
    if (!exec("SET client_min_messages = warning") ||
        !exec("SELECT pg_advisory_lock(" + std::to_string(kMigrationLock) + ")")) {
      return false;
    }
    bool ok = exec("CREATE TABLE IF NOT EXISTS schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT NOT NULL "
                   "DEFAULT '')");
    for (const Migration& step : panel_migrations()) {
      if (!ok) break;
      const Result done = exec_result("SELECT 1 FROM schema_migrations WHERE number = " + std::to_string(step.number));
      if (!done.ok()) {
        ok = false;
        break;
      }
      if (done.rows() == 1) continue;
      ok = exec("BEGIN") && exec(step.postgres) &&
           exec("INSERT INTO schema_migrations (number, applied_at) VALUES (" + std::to_string(step.number) +
                ", to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'))") &&
           exec("COMMIT");
      if (!ok) exec("ROLLBACK");
    }
    exec("SELECT pg_advisory_unlock(" + std::to_string(kMigrationLock) + ")");
    if (ok) migrated_.store(true);
    return ok;
  }

  const std::string url_;
  const StoreClock clock_;
  std::mutex pool_mutex_;  // guards idle_ and last_error_
  std::vector<PGconn*> idle_;
  std::string last_error_;
  std::atomic<bool> migrated_{false};
};

}  // namespace

std::unique_ptr<PanelStore> open_postgres_store(const std::string& url, std::string& error, StoreClock clock) {
  auto store = std::make_unique<PostgresStore>(url, std::move(clock));
  if (!store->open()) {
    error = "cannot use " + mask_database_url(url) + ": " + store->last_error();
    return nullptr;
  }
  return store;
}

}  // namespace kestrel
