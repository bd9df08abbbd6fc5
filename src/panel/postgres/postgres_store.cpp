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
#include "panel/report_summary.h"
#include "panel/open_store.h"

namespace kestrel {
namespace {

// Any number that no other program on the server is likely to lock.
constexpr long long kMigrationLock = 0x4b65737472656c;
// The pool keeps at most this many idle connections; release() closes any beyond it, so a burst
// can open more than sixteen at once, but only sixteen stay open afterwards.
constexpr size_t kIdleConnections = 16;

// Wall-clock seconds since the Unix epoch, used by now() when the store was given no clock.
std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Parses the leading decimal digits of libpq's text form: "42" gives 42 and "12x" gives 12. Null
// or text with no leading number gives 0, because from_chars leaves value untouched when it fails.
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
  // Takes ownership of the PGresult; it is cleared exactly once, by whichever Result holds it
  // last.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  // The moved-from Result is left holding null, so its destructor clears nothing.
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // A null result counts as failed. run_on returns one when a parameter holds a NUL byte.
  bool ok() const {
    const auto status = PQresultStatus(result_);
    return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
  }
  // A failed statement reports zero rows, so callers that test rows() == 1 treat a server error
  // the same as "not found".
  int rows() const { return ok() ? PQntuples(result_) : 0; }
  // libpq returns an empty string for a NULL field, so this cannot tell NULL from '' and callers
  // check is_null() where the difference matters.
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column)));
  }
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  // Column values go through to_number, so a NULL or non-numeric field reads as 0.
  long long number(int row, int column) const { return to_number(PQgetvalue(result_, row, column)); }
  // The SQLSTATE of a failure, e.g. "23505" for a unique violation.
  std::string state() const {
    // Empty when there is no result or the server sent no SQLSTATE.
    const char* code = result_ != nullptr ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return code != nullptr ? code : "";
  }

 private:
  PGresult* result_;
};

// Implements PanelStore over libpq. Each public operation opens a Connection from the pool for its
// own length, runs parameterised statements through run_on, and maps rows into the panel's types
// or into JSON text. Every connection dialled before migration has first succeeded goes through
// migrate(), under the advisory lock, before first use. pool_mutex_ guards the idle list and the
// last error, and migrated_ records that this instance has seen the schema current.
class PostgresStore final : public PanelStore {
 public:
  // url_ is both what libpq dials and what describe() and error messages show masked; an empty
  // clock means now() falls back to the system clock.
  PostgresStore(std::string url, StoreClock clock) : url_(std::move(url)), clock_(std::move(clock)) {}
  // Only idle connections are closed here; connections held by live Connection objects are closed
  // or pooled by release().
  ~PostgresStore() override {
    for (PGconn* c : idle_) PQfinish(c);
  }

  // Acquiring a connection dials the server and, on the first successful dial, migrates the
  // schema; the Connection's destructor then pools it for the next operation.
  bool open() override {
    Connection c(*this);
    return c.ok();
  }
  // The address is shown only in its masked form.
  std::string describe() const override { return mask_database_url(url_); }

  // The last reason a connection failed, without the address.
  std::string last_error() {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    return last_error_;
  }

  // Both timestamps are taken once, before any attempt, so every retry offers the same creation
  // and expiry times. With ON CONFLICT DO NOTHING, a key that already exists yields no row rather
  // than an error, so the loop draws another key. A failed statement or an empty new key ends with
  // an empty result, and created_at and expires_at are written only on success.
  std::string generate_key(std::string& created_at, std::string& expires_at) override {
    Connection c(*this);
    if (!c.ok()) return {};
    const std::int64_t time = now();
    const std::string created = format_utc_timestamp(time);
    const std::string expires = format_utc_timestamp(time + kAccessKeyLifetimeSeconds);
    // At most eight keys are drawn before giving up with an empty key.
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

  // The error text for an unreachable server matches the one validate() gives when its query
  // fails.
  bool validate_key(const std::string& key, std::string& error, std::string& expires_at) override {
    Connection c(*this);
    if (!c.ok()) {
      error = "База данных недоступна";
      return false;
    }
    return validate(c, key, error, expires_at);
  }

  // Validating first refuses unknown, expired or consumed keys without writing anything. The
  // UPDATE's consumed = 0 condition checks again on the server, so a key consumed between the two
  // statements still yields no row.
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

  // Submitting is allowed only for a key that exists, has been consumed and has a use time, and
  // only within kSubmitWindowSeconds of that time. For example, used at T, a report at T + window
  // - 1 is accepted and one at T + window is refused.
  bool can_submit(const std::string& key) override {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT consumed, used_at FROM access_keys WHERE key_code = $1", {key});
    if (r.rows() != 1) return false;
    // Column 0 is the consumed flag; 0 means the key was never entered.
    if (r.number(0, 0) == 0 || r.is_null(0, 1)) return false;
    const auto used_at = parse_utc_timestamp(r.text(0, 1));
    // A use time that does not parse leaves submission open.
    if (!used_at) return true;
    return now() - *used_at < kSubmitWindowSeconds;
  }

  SavedScan save_scan(const std::string& key, const std::string& usernames, const std::string& threats_json,
                      int threats_count, int files_checked, bool deep_scan, const std::string& hostname,
                      const std::string& device_ip, const std::string& hwid,
                      const ReportCoverage& coverage = {}) override {
    SavedScan saved;
    // Severity counts supplied with the coverage are used as given; otherwise they are counted
    // from the threats JSON.
    const FindingCounts counts = coverage.levels ? *coverage.levels : count_finding_levels(threats_json);
    Connection c(*this);
    // If no connection or no transaction can be had, saved comes back with id 0 and limit_reached
    // unset.
    if (!c.ok() || !c.run("BEGIN", {}).ok()) return saved;
    // The key's row is locked until the commit: reports under one key are
    // counted and stored one after another, whichever instance took them.
    bool ok = c.run("SELECT id FROM access_keys WHERE key_code = $1 FOR UPDATE", {key}).ok();
    // ok records only that the locking statement ran; a key with no row locks nothing and the
    // count still proceeds.
    const Result count = c.run("SELECT COUNT(*) FROM scan_logs WHERE key_code = $1", {key});
    ok = ok && count.rows() == 1;
    // With kReportsPerKey reports already stored, the new one is refused and the transaction
    // rolled back. For example, with a cap of five, a fifth report is stored when four exist, and
    // a sixth is refused.
    if (ok && count.number(0, 0) >= kReportsPerKey) {
      saved.limit_reached = true;
      ok = false;
    }
    if (ok) {
      // Eighteen placeholders in column order. deep_scan goes in as "1" or "0", and an unknown
      // coverage or findings count goes in as NULL through incomplete_param and count_param.
      const Result r = c.run(
          "INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, files_checked, deep_scan, "
          "hostname, device_ip, hwid, scanned_at, coverage_json, coverage_incomplete, critical_count, high_count, "
          "medium_count, low_count, search_text, threats_found) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
          "$12, $13, $14, $15, $16, $17, $18) RETURNING id",
          {key, usernames, threats_json, std::to_string(threats_count), std::to_string(files_checked),
           deep_scan ? "1" : "0", hostname, device_ip, hwid, format_utc_timestamp(now()), coverage.json,
           incomplete_param(coverage.incomplete), std::to_string(counts.critical), std::to_string(counts.high),
           std::to_string(counts.medium), std::to_string(counts.low),
           search_text_of(key, usernames, hostname, device_ip, hwid), count_param(coverage.threats_found)});
      // The account names are written in the same transaction, so the id is set only if both the
      // report and all of its accounts were stored.
      if (r.rows() == 1 && store_accounts(c.get(), static_cast<int>(r.number(0, 0)), usernames)) {
        saved.id = static_cast<int>(r.number(0, 0));
      }
    }
    // Commits only a stored report; a refusal, a failed insert or a failed commit all fall through
    // to the rollback.
    if (saved.id > 0 && c.run("COMMIT", {}).ok()) return saved;
    c.run("ROLLBACK", {});
    // Cleared so that a report whose COMMIT failed is not answered with an id.
    saved.id = 0;
    return saved;
  }

  // The newest report under the key: latest scanned_at first, and the larger id when two share a
  // time.
  bool get_scan_by_key(const std::string& key, WebScanLog& log) override {
    return read_report(std::string(kReportColumns) + "WHERE key_code = $1 ORDER BY scanned_at DESC, id DESC LIMIT 1",
                       key, log);
  }

  // Ids of zero or below are refused without taking a connection.
  bool get_scan_by_id(int id, WebScanLog& log) override {
    if (id <= 0) return false;
    return read_report(std::string(kReportColumns) + "WHERE id = $1", std::to_string(id), log);
  }

  // The verdict must begin with '{'. On the server, a verdicts column that trims to a non-empty
  // [...] array loses its closing bracket and gets ",verdict]". Anything else, including '' or
  // '[]', is replaced by a one-element array. For example, [{"a":1}] plus {"b":2} becomes
  // [{"a":1},{"b":2}]. The same statement sets completed_at and the decision derived from this
  // verdict.
  bool append_verdict(int id, const std::string& verdict) override {
    if (id <= 0 || verdict.empty() || verdict[0] != '{') return false;
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(
        "UPDATE scan_logs SET verdicts = CASE WHEN trim(verdicts) LIKE '[%]' AND trim(substr(trim(verdicts), 2, "
        "length(trim(verdicts)) - 2)) <> '' THEN substr(trim(verdicts), 1, length(trim(verdicts)) - 1) || ',' || $1 "
        "|| ']' ELSE '[' || $1 || ']' END, completed_at = $2, decision = $4 WHERE id = $3 RETURNING id",
        {verdict, format_utc_timestamp(now()), std::to_string(id), decision_of_verdict(verdict)});
    return r.rows() == 1;
  }

  // RETURNING makes the row count say whether a report was actually deleted.
  bool delete_scan(int id) override {
    if (id <= 0) return false;
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run("DELETE FROM scan_logs WHERE id = $1 RETURNING id", {std::to_string(id)}).rows() == 1;
  }

  // Any failure answers with an empty list rather than an error. with_more is false, so the extra
  // row fetched by order_and_limit is dropped and no "more" field is written.
  std::string list_scans_json(int limit) override {
    std::string out = "{\"logs\":[]}";
    Connection c(*this);
    if (c.ok()) {
      std::vector<Param> params;
      // "WHERE TRUE" lets each filter and the cursor be appended uniformly as " AND ...".
      const Result r = c.run(std::string(kRowSelect) + "WHERE TRUE" + order_and_limit(params, limit), params);
      if (r.ok()) out = rows_json(r, limit, false);
    }
    return out;
  }

  // Text that holds a NUL or is not valid UTF-8 fails the search before anything is sent.
  bool search_scans_json(const ScanQuery& query, std::string& out) override {
    Connection c(*this);
    if (!c.ok()) return false;
    std::vector<Param> params;
    std::string sql = std::string(kRowSelect) + "WHERE TRUE";
    if (!query.text.empty()) {
      if (query.text.find('\0') != std::string::npos || repair_utf8(query.text) != query.text) return false;
      // add() pushes the value and returns its placeholder, so the placeholder numbers stay in
      // step with params however many filters are added.
      sql += " AND strpos(s.search_text, " + add(params, search_needle(query.text)) + ") > 0";
    }
    if (!query.decision.empty()) {
      // "pending" is matched as the empty decision; any other value is compared as given.
      sql += " AND s.decision = " + add(params, query.decision == "pending" ? std::string() : query.decision);
    }
    // The cursor is appended after the filters, so its placeholders number after theirs.
    sql += after_cursor(params, query.before);
    const Result r = c.run(sql + order_and_limit(params, query.limit), params);
    if (!r.ok()) return false;
    out = rows_json(r, query.limit);
    return true;
  }

  // Finds other reports that share an account name with this one, or its hwid, or its hostname. An
  // empty hwid or hostname adds no condition, so blank values do not link every report that lacks
  // them.
  bool related_scans_json(int id, int before, int limit, std::string& out) override {
    if (id <= 0) return false;
    Connection c(*this);
    if (!c.ok()) return false;
    const Result report = c.run("SELECT hwid, hostname FROM scan_logs WHERE id = $1", {std::to_string(id)});
    if (report.rows() != 1) return false;
    std::vector<Param> params;
    // A single parameter; its placeholder is used twice in the statement below.
    const std::string self = add(params, std::to_string(id));
    std::string sql = std::string(kRowSelect) + "WHERE s.id <> " + self +
                      " AND (s.id IN (SELECT b.scan_id FROM scan_accounts a JOIN scan_accounts b ON b.name_key = "
                      "a.name_key WHERE a.scan_id = " + self + ")";
    if (!report.text(0, 0).empty()) sql += " OR s.hwid = " + add(params, report.text(0, 0));
    if (!report.text(0, 1).empty()) sql += " OR s.hostname = " + add(params, report.text(0, 1));
    // The closing parenthesis ends the OR group, so the cursor and limit apply to every kind of
    // match.
    sql += ")" + after_cursor(params, before);
    const Result r = c.run(sql + order_and_limit(params, limit), params);
    if (!r.ok()) return false;
    out = rows_json(r, limit);
    return true;
  }

  // out is reset first, so a failed query leaves it empty; each decision's count is passed to
  // out.add.
  bool scan_stats(ScanStats& out) override {
    out = {};
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT decision, COUNT(*) FROM scan_logs GROUP BY decision", {});
    for (int i = 0; i < r.rows(); ++i) {
      out.add(r.text(i, 0), r.number(i, 1));
    }
    return r.ok();
  }

  // Only a consumed key takes the address, so this is false for a key that is unknown or not yet
  // entered.
  bool note_key_entered_from(const std::string& key, const std::string& address) override {
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run("UPDATE access_keys SET used_address = $1 WHERE key_code = $2 AND consumed <> 0 RETURNING id",
                 {address, key})
               .rows() == 1;
  }

  // Malformed text gives false with out reset, and nothing is sent to the server.
  bool read_key(const std::string& key, KeyRecord& out) override {
    out = {};
    if (key.find('\0') != std::string::npos || repair_utf8(key) != key) return false;
    Connection c(*this);
    if (!c.ok()) return false;
    const Result k = c.run(
        "SELECT key_code, created_at, expires_at, used_at, consumed, used_address FROM access_keys WHERE key_code = $1",
        {key});
    if (k.rows() != 1) return false;
    out.key_code = k.text(0, 0);
    out.created_at = k.text(0, 1);
    out.expires_at = k.text(0, 2);
    // A NULL use time becomes an empty entered_at.
    out.entered_at = k.is_null(0, 3) ? "" : k.text(0, 3);
    out.entered = k.number(0, 4) != 0;
    out.entered_from = k.text(0, 5);
    // Counts the key's reports; COALESCE gives newest_report_id 0 when there are none.
    const Result r = c.run("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM scan_logs WHERE key_code = $1", {key});
    if (r.rows() != 1) return false;
    out.reports = static_cast<int>(r.number(0, 0));
    out.newest_report_id = static_cast<int>(r.number(0, 1));
    // The store's clock is returned too, so callers measure expiry against the same time the store
    // uses.
    out.now = now();
    return true;
  }

  // name_key is the lower-cased name, and ON CONFLICT DO NOTHING names no constraint, so a
  // conflict on any unique constraint yields no row and is reported as name_taken. A failed
  // statement is reported as failed.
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

  // Matches on lower($1) against name_key, so any capitalisation of the name removes the account.
  bool remove_moderator(const std::string& name) override {
    Connection c(*this);
    if (!c.ok()) return false;
    return c.run("DELETE FROM moderators WHERE name_key = lower($1) RETURNING id", {name}).rows() >= 1;
  }

  // Ordered by name_key, so the list is sorted without regard to case.
  bool list_moderators(std::vector<ModeratorAccount>& out) override {
    out.clear();
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT name, created_at, created_by FROM moderators ORDER BY name_key", {});
    for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2)});
    return r.ok();
  }

  // Every account's name with its token digest, in no particular order.
  bool moderator_digests(std::vector<std::pair<std::string, std::string>>& out) override {
    out.clear();
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run("SELECT name, token_digest FROM moderators", {});
    for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0), r.text(i, 1));
    return r.ok();
  }

  // An entry without a time is stamped with the store's clock; report_id is sent as text like
  // every other value.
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

  // A before of zero or less means no cursor, and an empty key_code means every key. Rows come
  // newest id first. For example, before = 100 and limit = 50 gives ids 99 downward, at most 50 of
  // them.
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

  // The four table counts are added on the server. An unreachable server answers false, just as a
  // non-empty database does.
  bool is_empty() override {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(
        "SELECT (SELECT COUNT(*) FROM access_keys) + (SELECT COUNT(*) FROM scan_logs) + (SELECT COUNT(*) FROM "
        "moderators) + (SELECT COUNT(*) FROM audit_log)",
        {});
    return r.rows() == 1 && r.number(0, 0) == 0;
  }

  // Appends to rows without clearing them. Keys, reports and moderators are read in id order. used
  // is true exactly when used_at is not NULL. The result is true only if all four reads succeeded.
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
    // list_audit takes its own pooled connection while this one is still held, so two connections
    // are in use here.
    const bool audit_ok = list_audit(INT32_MAX, 0, "", audit);
    // list_audit returns newest first; the reversal stores the entries in ascending id order.
    rows.audit.assign(audit.rbegin(), audit.rend());
    return keys.ok() && reports.ok() && mods.ok() && audit_ok;
  }

  // Everything goes into one transaction, and the first failed insert stops the rest and rolls all
  // of it back. Keys, reports and audit entries keep their ids, while moderators get new ones.
  // Each report's counts, decision, search text and accounts are derived again by store_summary.
  bool import_rows(const StoreRows& rows) override {
    Connection c(*this);
    if (!c.ok() || !c.run("BEGIN", {}).ok()) return false;
    bool ok = true;
    for (const auto& k : rows.keys) {
      if (!ok) break;
      // A key that was never used gets a NULL used_at instead of its stored text.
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
                 "coverage_incomplete, threats_found) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
                 "$16)",
                 {std::to_string(r.id), r.key_code, r.usernames, r.threats_json, std::to_string(r.threats_count),
                  std::to_string(r.files_checked), r.deep_scan ? "1" : "0", r.hostname, r.device_ip, r.hwid,
                  r.verdicts, r.completed_at, r.scanned_at, r.coverage_json, incomplete_param(r.coverage_incomplete),
                  count_param(r.threats_found)})
               .ok() &&
           store_summary(c.get(), r.id, r.threats_json, r.verdicts, r.usernames,
                         search_text_of(r.key_code, r.usernames, r.hostname, r.device_ip, r.hwid));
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
      // setval with false makes the next id exactly the value given. For example, with MAX(id) =
      // 41 the next row gets 42, and an empty table starts at 1. The table names come from the
      // fixed list above.
      const std::string sql = std::string("SELECT setval(pg_get_serial_sequence('") + table +
                              "', 'id'), COALESCE((SELECT MAX(id) FROM " + table + "), 0) + 1, false)";
      ok = c.run(sql, {}).ok();
    }
    // A failed commit falls through to the rollback just like a failed insert.
    if (ok && c.run("COMMIT", {}).ok()) return true;
    c.run("ROLLBACK", {});
    return false;
  }

 private:
  // The column order is what load_report() reads by index, 0 through 16. Column 15 is the key's
  // creation time from a subquery, NULL when the key has no row. The trailing space lets a WHERE
  // or ORDER BY clause follow directly.
  static constexpr const char* kReportColumns =
      "SELECT id, key_code, usernames, threats_json, threats_count, files_checked, deep_scan, hostname, "
      "device_ip, hwid, verdicts, completed_at, scanned_at, coverage_json, coverage_incomplete, (SELECT created_at "
      "FROM access_keys WHERE access_keys.key_code = scan_logs.key_code), threats_found FROM scan_logs ";

  // Each value is sent as text, with its type left for the server to infer; an empty Param is
  // passed as a null pointer, which libpq sends as SQL NULL.
  static Result run_on(PGconn* conn, const std::string& sql, const std::vector<Param>& params) {
    for (const auto& p : params) {
      // Result(nullptr) is neither ok nor has any rows, so callers treat a refused parameter as a
      // failed statement.
      if (p && p->find('\0') != std::string::npos) return Result(nullptr);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return Result(
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  }

  // A pooled connection for the length of one operation.
  class Connection {
   public:
    // The constructor takes a connection, possibly null, and the destructor gives it back through
    // release(), so each Connection returns what it took on every path out of a method.
    explicit Connection(PostgresStore& store) : store_(store), conn_(store.acquire()) {}
    ~Connection() { store_.release(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the server could not be reached or migration failed.
    bool ok() const { return conn_ != nullptr; }
    // A parameter holding a NUL byte (which the server's text cannot hold,
    // and libpq would cut short) fails the statement without sending it.
    Result run(const std::string& sql, const std::vector<Param>& params) const { return run_on(conn_, sql, params); }
    // The raw connection lets static helpers run inside the caller's open transaction.
    PGconn* get() const { return conn_; }

   private:
    PostgresStore& store_;
    PGconn* conn_;
  };

  // Callers that supplied a clock get its time everywhere the store stamps or compares times.
  std::int64_t now() const { return clock_ ? clock_() : system_seconds(); }

  // The summaries of the reports stored before they were kept, inside the
  // migration's transaction, one report read at a time.
  static bool fill_report_summaries(PGconn* c) {
    // The first failure returns false, so migrate() rolls back the whole step.
    const Result ids = run_on(c, "SELECT id FROM scan_logs", {});
    if (!ids.ok()) return false;
    for (int i = 0; i < ids.rows(); ++i) {
      const Result r = run_on(
          c, "SELECT threats_json, verdicts, usernames, key_code, hostname, device_ip, hwid FROM scan_logs WHERE id = $1",
          {ids.text(i, 0)});
      // The search text is built from the key, usernames, hostname, device IP and hwid, in the
      // same order save_scan uses.
      if (r.rows() != 1 ||
          !store_summary(c, static_cast<int>(ids.number(i, 0)), r.text(0, 0), r.text(0, 1), r.text(0, 2),
                         search_text_of(r.text(0, 3), r.text(0, 2), r.text(0, 4), r.text(0, 5), r.text(0, 6)))) {
        return false;
      }
    }
    return true;
  }

  // A row of the list and of the searches, as WebDb's.
  static constexpr const char* kRowSelect =
      "SELECT s.id, s.key_code, s.usernames, s.threats_count, s.files_checked, s.deep_scan, s.hostname, "
      "s.device_ip, s.hwid, s.verdicts, s.completed_at, s.scanned_at, s.critical_count, s.high_count, "
      "s.medium_count, s.low_count, ((s.hwid <> '' AND EXISTS (SELECT 1 FROM scan_logs o WHERE o.hwid = s.hwid AND "
      "o.id <> s.id)) OR EXISTS (SELECT 1 FROM scan_accounts a JOIN scan_accounts b ON b.name_key = a.name_key "
      "WHERE a.scan_id = s.id AND b.scan_id <> s.id))::int, s.coverage_incomplete FROM scan_logs s ";

  // The placeholder of a new parameter.
  static std::string add(std::vector<Param>& params, std::string value) {
    // The placeholder is the parameter's position after it is pushed: with two parameters already
    // present, the third gets "$3".
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
  }

  // Only the rows after the report before (older, or as old with a smaller
  // id); the ids below it when it was deleted meanwhile.
  static std::string after_cursor(std::vector<Param>& params, int before) {
    // A cursor of zero or less adds no condition.
    if (before <= 0) return {};
    // One parameter referenced four times; the ::int casts give the server a type for it. For
    // example, with before = 57 still present, rows compare (scanned_at, id) below that report's
    // (scanned_at, 57); once 57 is deleted, rows with ids below 57 follow.
    const std::string id = add(params, std::to_string(before));
    return " AND CASE WHEN EXISTS (SELECT 1 FROM scan_logs c WHERE c.id = " + id +
           "::int) THEN (s.scanned_at, s.id) < ((SELECT c.scanned_at FROM scan_logs c WHERE c.id = " + id + "::int), " +
           id + "::int) ELSE s.id < " + id + "::int END";
  }

  static std::string order_and_limit(std::vector<Param>& params, int limit) {
    // One row more than the limit is fetched, so that rows_json can tell whether another page
    // exists. With a limit of 50, 51 rows are asked for; if all 51 arrive, 50 are shown and "more"
    // is true.
    return " ORDER BY s.scanned_at DESC, s.id DESC LIMIT " + add(params, std::to_string(limit + 1));
  }

  // Reads columns by kRowSelect's order. Strings are escaped, while usernames and verdicts are
  // written as stored JSON arrays through stored_json_array. Only min(rows, limit) rows are
  // written.
  static std::string rows_json(const Result& r, int limit, bool with_more = true) {
    std::string out = "{\"logs\":[";
    const int shown = std::min(r.rows(), limit);
    for (int i = 0; i < shown; ++i) {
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
      out += ",\"severity\":{\"critical\":" + std::to_string(r.number(i, 12)) +
             ",\"high\":" + std::to_string(r.number(i, 13)) + ",\"medium\":" + std::to_string(r.number(i, 14)) +
             ",\"low\":" + std::to_string(r.number(i, 15)) + "}";
      // Column 16 is the server's 0 or 1 for a report that shares its hwid or an account name with
      // another report.
      out += std::string(",\"repeated\":") + (r.number(i, 16) != 0 ? "true" : "false");
      out += ",\"incomplete\":";
      // A NULL coverage flag is passed as -1; otherwise it is passed as 0 or 1.
      out += incomplete_json(r.is_null(i, 17) ? -1 : static_cast<int>(r.number(i, 17) != 0));
      out += '}';
    }
    if (!with_more) return out + "]}";
    return out + "],\"more\":" + (r.rows() > limit ? "true" : "false") + "}";
  }

  // One row per name from account_keys; ON CONFLICT DO NOTHING absorbs a name already linked to
  // this report. The first failed insert returns false.
  static bool store_accounts(PGconn* c, int id, const std::string& usernames) {
    for (const std::string& name : account_keys(usernames)) {
      if (!run_on(c, "INSERT INTO scan_accounts (scan_id, name_key) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                 {std::to_string(id), name})
               .ok()) {
        return false;
      }
    }
    return true;
  }

  // Recomputes a report's severity counts and decision from its stored JSON, writes them with the
  // given search text, then links its account names. Import and migration step 4 use it so that
  // copied or older rows answer searches like new ones.
  static bool store_summary(PGconn* c, int id, const std::string& threats_json, const std::string& verdicts,
                            const std::string& usernames, const std::string& search_text) {
    const FindingCounts n = count_finding_levels(threats_json);
    return run_on(c, "UPDATE scan_logs SET critical_count = $1, high_count = $2, medium_count = $3, low_count = $4, "
                 "decision = $5, search_text = $6 WHERE id = $7",
                 {std::to_string(n.critical), std::to_string(n.high), std::to_string(n.medium), std::to_string(n.low),
                  verdict_decision(verdicts), search_text, std::to_string(id)})
               .ok() &&
           store_accounts(c, id, usernames);
  }

  // Indexes follow kReportColumns. NULL coverage_incomplete and threats_found become -1, and a
  // missing key row leaves key_created_at empty.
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
    log.threats_found = r.is_null(i, 16) ? -1 : static_cast<int>(r.number(i, 16));
  }

  // A count that may be unknown (-1) as a parameter: NULL then.
  static Param count_param(int count) { return count < 0 ? Param() : Param(std::to_string(count)); }

  // coverage_incomplete as a parameter: NULL when there is no account.
  static Param incomplete_param(int incomplete) {
    return incomplete < 0 ? Param() : Param(std::to_string(incomplete != 0 ? 1 : 0));
  }

  // Exactly one row is required; on any other outcome log is left as it was.
  bool read_report(const std::string& sql, const std::string& param, WebScanLog& log) {
    Connection c(*this);
    if (!c.ok()) return false;
    const Result r = c.run(sql, {param});
    if (r.rows() != 1) return false;
    load_report(r, 0, log);
    return true;
  }

  // Uses the caller's connection, so consume_key validates and updates on the same session. Each
  // refusal sets error: malformed text is refused as an unknown key would be, a failed query gets
  // the unreachable-database text, and a consumed or expired key gets key_refusal's text. Success
  // is an empty refusal.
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
    // key_refusal is given the consumed flag, the stored expiry and the store's time; an empty
    // answer means the key may be used.
    error = key_refusal(r.number(0, 1) != 0, expires_at, now());
    return error.empty();
  }

  // A connection from the pool, or a new one brought up to date; null when
  // the server cannot be reached.
  PGconn* acquire() {
    {
      // A pooled connection was already migrated when it was dialled, so it is handed out as it
      // is.
      std::lock_guard<std::mutex> lock(pool_mutex_);
      if (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    // Dialling happens outside the lock, so a slow connect does not hold up threads that could
    // take an idle connection.
    PGconn* c = PQconnectdb(url_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      remember_failure(c);
      PQfinish(c);
      return nullptr;
    }
    // Two threads may both dial before migrated_ is set. The advisory lock inside migrate() makes
    // them take turns, and the second finds every step already recorded.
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
    // Only healthy, idle connections reach the pool; past kIdleConnections they are closed.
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
    // A connection that could not even be allocated has no message, so a fixed text stands in.
    const char* message = c != nullptr ? PQerrorMessage(c) : nullptr;
    last_error_ = without_database_secrets(
        message != nullptr && *message != '\0' ? message : "the server cannot be reached", url_);
    while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == ' ')) last_error_.pop_back();
  }

  // Applies the steps of panel_migrations() the database has not had, one
  // instance at a time.
  bool migrate(PGconn* conn) {
    // PQexec is used here without parameters, since every statement below is built from fixed text
    // and step numbers.
    auto exec = [conn](const std::string& sql) {
      const Result r(PQexec(conn, sql.c_str()));
      return r.ok();
    };
    auto exec_result = [conn](const std::string& sql) { return Result(PQexec(conn, sql.c_str())); };
    // Raising the message level quiets the notices that IF NOT EXISTS statements emit. The
    // advisory lock waits until no other session holds it.
    if (!exec("SET client_min_messages = warning") ||
        !exec("SELECT pg_advisory_lock(" + std::to_string(kMigrationLock) + ")")) {
      return false;
    }
    // One row per applied step number; its presence is what marks a step as done.
    bool ok = exec("CREATE TABLE IF NOT EXISTS schema_migrations (number INTEGER PRIMARY KEY, applied_at TEXT NOT NULL "
                   "DEFAULT '')");
    for (const Migration& step : panel_migrations()) {
      if (!ok) break;
      // A failed lookup stops the migration rather than risk applying a step twice.
      const Result done = exec_result("SELECT 1 FROM schema_migrations WHERE number = " + std::to_string(step.number));
      if (!done.ok()) {
        ok = false;
        break;
      }
      if (done.rows() == 1) continue;
      // Each step runs in its own transaction with its record, so a step is either applied and
      // recorded or not applied at all. Step 4 also fills the stored summaries before it is
      // recorded. After a failure the loop stops, and later steps wait for the next connection.
      ok = exec("BEGIN") && exec(step.postgres) && (step.number != 4 || fill_report_summaries(conn)) &&
           exec("INSERT INTO schema_migrations (number, applied_at) VALUES (" + std::to_string(step.number) +
                ", to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'))") &&
           exec("COMMIT");
      if (!ok) exec("ROLLBACK");
    }
    // Unlocked on every path, so a failed migration does not keep other instances waiting.
    exec("SELECT pg_advisory_unlock(" + std::to_string(kMigrationLock) + ")");
    // Set only on success, so a failed migration is attempted again by the next connection
    // dialled.
    if (ok) migrated_.store(true);
    return ok;
  }

  const std::string url_;
  const StoreClock clock_;
  // Held only for short list and string operations, never across a dial or a statement.
  std::mutex pool_mutex_;  // guards idle_ and last_error_
  // Used as a stack: the most recently released connection is the next one handed out.
  std::vector<PGconn*> idle_;
  std::string last_error_;
  // Atomic because acquire() reads it outside the pool lock.
  std::atomic<bool> migrated_{false};
};

}  // namespace

// The store is returned only after one connection has been dialled and migrated. Otherwise the
// error names the masked address and the last failure reason, and no store is returned.
std::unique_ptr<PanelStore> open_postgres_store(const std::string& url, std::string& error, StoreClock clock) {
  auto store = std::make_unique<PostgresStore>(url, std::move(clock));
  if (!store->open()) {
    error = "cannot use " + mask_database_url(url) + ": " + store->last_error();
    return nullptr;
  }
  return store;
}

}  // namespace kestrel
