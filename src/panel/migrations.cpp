// The panel's schema, step by step.
#include "panel/migrations.h"

namespace kestrel {
namespace {

// 1: keys and reports, as the first panels kept them. SQLite databases of
// that time may lack columns that were added later, and the list's covering
// index; WebDb adds both right after this step.
constexpr const char* kKeysAndReportsSqlite =
    "CREATE TABLE IF NOT EXISTS access_keys (id INTEGER PRIMARY KEY AUTOINCREMENT,key_code TEXT NOT NULL "
    "UNIQUE,created_at TEXT NOT NULL,expires_at TEXT NOT NULL,used_at TEXT,consumed INTEGER NOT NULL DEFAULT "
    "0);CREATE TABLE IF NOT EXISTS scan_logs (id INTEGER PRIMARY KEY AUTOINCREMENT,key_code TEXT NOT "
    "NULL,usernames TEXT NOT NULL,threats_json TEXT NOT NULL,threats_count INTEGER NOT NULL DEFAULT "
    "0,files_checked INTEGER NOT NULL DEFAULT 0,deep_scan INTEGER NOT NULL DEFAULT 0,hostname TEXT NOT NULL "
    "DEFAULT '',device_ip TEXT NOT NULL DEFAULT '',hwid TEXT NOT NULL DEFAULT '',verdicts TEXT NOT NULL "
    "DEFAULT '[]',completed_at TEXT NOT NULL DEFAULT '',scanned_at TEXT NOT NULL);CREATE INDEX IF NOT EXISTS "
    "idx_scan_logs_key ON scan_logs(key_code);";

constexpr const char* kKeysAndReportsPostgres =
    "CREATE TABLE IF NOT EXISTS access_keys (id SERIAL PRIMARY KEY,key_code TEXT NOT NULL UNIQUE,created_at "
    "TEXT NOT NULL,expires_at TEXT NOT NULL,used_at TEXT,consumed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS scan_logs (id SERIAL PRIMARY KEY,key_code TEXT NOT NULL,usernames TEXT NOT "
    "NULL,threats_json TEXT NOT NULL,threats_count INTEGER NOT NULL DEFAULT 0,files_checked INTEGER NOT NULL "
    "DEFAULT 0,deep_scan INTEGER NOT NULL DEFAULT 0,hostname TEXT NOT NULL DEFAULT '',device_ip TEXT NOT NULL "
    "DEFAULT '',hwid TEXT NOT NULL DEFAULT '',verdicts TEXT NOT NULL DEFAULT '[]',completed_at TEXT NOT NULL "
    "DEFAULT '',scanned_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_scan_logs_key ON scan_logs(key_code);"
    "CREATE INDEX IF NOT EXISTS idx_scan_logs_list ON scan_logs(scanned_at DESC, id DESC);";

// 2: moderator accounts (a digest of each token, never the token) and the
// audit trail, which refuses every change but an insert.
constexpr const char* kAccountsAndAuditSqlite =
    "CREATE TABLE moderators (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,name_key TEXT NOT NULL "
    "UNIQUE,token_digest TEXT NOT NULL UNIQUE,created_at TEXT NOT NULL,created_by TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT,at TEXT NOT NULL,actor TEXT NOT NULL DEFAULT "
    "'',action TEXT NOT NULL,key_code TEXT NOT NULL DEFAULT '',report_id INTEGER NOT NULL DEFAULT 0,detail TEXT "
    "NOT NULL DEFAULT '',address TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX idx_audit_log_key ON audit_log(key_code);"
    "CREATE TRIGGER audit_log_no_update BEFORE UPDATE ON audit_log BEGIN SELECT RAISE(ABORT, 'the audit trail "
    "is append-only'); END;"
    "CREATE TRIGGER audit_log_no_delete BEFORE DELETE ON audit_log BEGIN SELECT RAISE(ABORT, 'the audit trail "
    "is append-only'); END;";

constexpr const char* kAccountsAndAuditPostgres =
    "CREATE TABLE moderators (id SERIAL PRIMARY KEY,name TEXT NOT NULL,name_key TEXT NOT NULL UNIQUE,"
    "token_digest TEXT NOT NULL UNIQUE,created_at TEXT NOT NULL,created_by TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE audit_log (id BIGSERIAL PRIMARY KEY,at TEXT NOT NULL,actor TEXT NOT NULL DEFAULT '',action "
    "TEXT NOT NULL,key_code TEXT NOT NULL DEFAULT '',report_id INTEGER NOT NULL DEFAULT 0,detail TEXT NOT NULL "
    "DEFAULT '',address TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX idx_audit_log_key ON audit_log(key_code);"
    "CREATE FUNCTION audit_log_append_only() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
    "'the audit trail is append-only'; END $$;"
    "CREATE TRIGGER audit_log_append_only BEFORE UPDATE OR DELETE OR TRUNCATE ON audit_log FOR EACH STATEMENT "
    "EXECUTE FUNCTION audit_log_append_only();";

// 3: what the checker says it read, source by source, and whether any
// source was left unread or read in part (NULL: a report without that
// account). SQLite's covering index of the list takes the new flag, which
// the list reads.
constexpr const char* kCoverageSqlite =
    "ALTER TABLE scan_logs ADD COLUMN coverage_json TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scan_logs ADD COLUMN coverage_incomplete INTEGER;"
    "DROP INDEX IF EXISTS idx_scan_logs_list;"
    "CREATE INDEX idx_scan_logs_list ON scan_logs(scanned_at, id, key_code, usernames, threats_count, "
    "files_checked, deep_scan, hostname, device_ip, hwid, verdicts, completed_at, coverage_incomplete);";

constexpr const char* kCoveragePostgres =
    "ALTER TABLE scan_logs ADD COLUMN coverage_json TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scan_logs ADD COLUMN coverage_incomplete INTEGER;";

// 4: what the list and the search read instead of the findings (their
// counts by severity, the last verdict's state, the account names one per
// row, the text a search looks in), the address each key was entered
// from, and indexes for finding a player's other reports and paging through
// every report. The stores fill the new values for the reports already
// stored (fill_report_summaries).
constexpr const char* kHistorySqlite =
    "ALTER TABLE scan_logs ADD COLUMN critical_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE scan_logs ADD COLUMN high_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE scan_logs ADD COLUMN medium_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE scan_logs ADD COLUMN low_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE scan_logs ADD COLUMN decision TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scan_logs ADD COLUMN search_text TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE access_keys ADD COLUMN used_address TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE scan_accounts (scan_id INTEGER NOT NULL,name_key TEXT NOT NULL,PRIMARY KEY (scan_id, name_key));"
    "CREATE INDEX idx_scan_accounts_name ON scan_accounts(name_key, scan_id);"
    "CREATE TRIGGER scan_accounts_follow_delete AFTER DELETE ON scan_logs BEGIN DELETE FROM scan_accounts WHERE "
    "scan_id = old.id; END;"
    "CREATE INDEX idx_scan_logs_hwid ON scan_logs(hwid);"
    "CREATE INDEX idx_scan_logs_hostname ON scan_logs(hostname);"
    "CREATE INDEX idx_scan_logs_decision ON scan_logs(decision, scanned_at, id);"
    // A text search walks this narrow index in the list's order, not the rows.
    "CREATE INDEX idx_scan_logs_search ON scan_logs(scanned_at, id, decision, search_text);"
    // The list's covering index, now with the columns the rows carry in addition.
    "DROP INDEX IF EXISTS idx_scan_logs_list;"
    "CREATE INDEX idx_scan_logs_rows ON scan_logs(scanned_at, id, key_code, usernames, threats_count, files_checked, "
    "deep_scan, hostname, device_ip, hwid, verdicts, completed_at, coverage_incomplete, critical_count, high_count, "
    "medium_count, low_count, decision);";

constexpr const char* kHistoryPostgres =
    "ALTER TABLE scan_logs ADD COLUMN critical_count INTEGER NOT NULL DEFAULT 0,ADD COLUMN high_count INTEGER NOT "
    "NULL DEFAULT 0,ADD COLUMN medium_count INTEGER NOT NULL DEFAULT 0,ADD COLUMN low_count INTEGER NOT NULL DEFAULT "
    "0,ADD COLUMN decision TEXT NOT NULL DEFAULT '',ADD COLUMN search_text TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE access_keys ADD COLUMN used_address TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE scan_accounts (scan_id INTEGER NOT NULL REFERENCES scan_logs(id) ON DELETE CASCADE,name_key TEXT "
    "NOT NULL,PRIMARY KEY (scan_id, name_key));"
    "CREATE INDEX idx_scan_accounts_name ON scan_accounts(name_key, scan_id);"
    "CREATE INDEX idx_scan_logs_hwid ON scan_logs(hwid);"
    "CREATE INDEX idx_scan_logs_hostname ON scan_logs(hostname);"
    "CREATE INDEX idx_scan_logs_decision ON scan_logs(decision, scanned_at DESC, id DESC);";

// 5: how many findings the checker had before it cut the list it sent
// (NULL: it did not say).
constexpr const char* kFoundSqlite = "ALTER TABLE scan_logs ADD COLUMN threats_found INTEGER;";
constexpr const char* kFoundPostgres = "ALTER TABLE scan_logs ADD COLUMN threats_found INTEGER;";

// 6: a report's findings kept deflated (packed_text.h) in the SQLite file;
// reports stored before keep theirs as text in threats_json, which a new
// report leaves empty. PostgreSQL compresses long values by itself.
constexpr const char* kPackedFindingsSqlite = "ALTER TABLE scan_logs ADD COLUMN threats_packed BLOB;";
constexpr const char* kPackedFindingsPostgres = "SELECT 1;";

constexpr Migration kMigrations[] = {
    {1, "access keys and reports", kKeysAndReportsSqlite, kKeysAndReportsPostgres},
    {2, "moderator accounts and the audit trail", kAccountsAndAuditSqlite, kAccountsAndAuditPostgres},
    {3, "how completely each report's sources were read", kCoverageSqlite, kCoveragePostgres},
    {4, "report summaries, key addresses and history indexes", kHistorySqlite, kHistoryPostgres},
    {5, "findings found before the checker's cut", kFoundSqlite, kFoundPostgres},
    {6, "findings kept deflated", kPackedFindingsSqlite, kPackedFindingsPostgres},
};

}  // namespace

std::span<const Migration> panel_migrations() { return kMigrations; }

}  // namespace kestrel
