// What the panel keeps, behind one interface: access keys, reports and
// their verdicts, moderator accounts and the audit trail. Two stores
// implement it: an embedded SQLite file (WebDb, web_db.h), the default, and
// a PostgreSQL server (postgres_store.h) that several panel instances share.
// The API routes see only this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/report_summary.h"  // FindingCounts

namespace kestrel {

// One stored report as read back.
struct WebScanLog {
  int id = 0;
  std::string key_code;
  std::string usernames;     // JSON array text, as submitted
  std::string threats_json;  // JSON array text, as submitted
  int threats_count = 0;
  int files_checked = 0;
  bool deep_scan = false;
  std::string hostname;
  std::string device_ip;
  std::string hwid;
  std::string verdicts;  // JSON array text
  std::string completed_at;
  std::string scanned_at;
  // The checker's account of what it read, source by source: JSON array
  // text as submitted; empty for reports of checkers that sent none.
  std::string coverage_json;
  int coverage_incomplete = -1;  // 1: some source not read whole, 0: all read, -1: no account
  // Findings the checker had before it cut the list it sent (never below
  // threats_count); -1 when it did not say.
  int threats_found = -1;
  // When the report's key was generated; empty when its row is gone. Read
  // with the report, never written with it.
  std::string key_created_at;
  // The stored findings could not be read back (a damaged database file):
  // threats_json is then "[]" and the report must not be shown as whole.
  bool findings_unreadable = false;
};

// What a submission says about how complete it is: how the scan read each
// source, and how many findings there were before the checker's cut.
struct ReportCoverage {
  std::string json;     // the array's text; empty when the checker sent none
  int incomplete = -1;  // as WebScanLog::coverage_incomplete
  int threats_found = -1;  // as WebScanLog::threats_found
  // The findings by level when the intake counted them while checking the
  // array; counted from the findings' text when absent.
  std::optional<FindingCounts> levels = std::nullopt;
};

// Seconds an access key stays usable after it was generated.
inline constexpr int kAccessKeyLifetimeSeconds = 900;
// Why a stored key cannot be consumed at now ("Ключ уже использован",
// "Срок действия ключа истёк"); empty when it can. An expiry that cannot be
// read counts as passed.
std::string key_refusal(bool consumed, const std::string& expires_at, std::int64_t now);
// A report's coverage_incomplete as the list carries it: true, false or null.
const char* incomplete_json(int incomplete);
// A consumed key admits reports while (now - used_at) is below this.
inline constexpr std::int64_t kSubmitWindowSeconds = 86401;
// Reports a key admits, however long its window stays open.
inline constexpr int kReportsPerKey = 5;

// A search over every stored report, newest first (by time, then by id).
struct ScanQuery {
  std::string text;      // matched without regard to ASCII case, anywhere in the key, an
                         // account name, the computer name, the IP or the hardware id; "" any
  std::string decision;  // the last verdict: "" any, "pending" (none yet), "ban", "clean"
  int before = 0;        // only reports listed after this one; 0 from the newest
  int limit = 200;
};

// Reports by the state of their last verdict, over every stored report.
struct ScanStats {
  long long all = 0;
  long long pending = 0;
  long long ban = 0;
  long long clean = 0;
  long long other = 0;  // a verdict of another form

  // Counts n reports whose last verdict's decision is `decision` ("": none).
  void add(const std::string& decision, long long n);
};

// An access key as stored, with what arrived under it.
struct KeyRecord {
  std::string key_code;
  std::string created_at;
  std::string expires_at;
  bool entered = false;      // consumed by a checker
  std::string entered_at;    // when, if entered
  std::string entered_from;  // the checker's address, if known
  int reports = 0;           // reports stored under the key
  int newest_report_id = 0;  // 0 when none
  std::int64_t now = 0;      // the store's clock when read
};

struct SavedScan {
  int id = 0;                  // the stored report's; 0 when it was not stored
  bool limit_reached = false;  // the key had admitted kReportsPerKey already
};

// A moderator account. The token itself is never stored: only its SHA-256
// digest (64 lower-case hex digits).
struct ModeratorAccount {
  std::string name;
  std::string created_at;
  std::string created_by;
};

// Why adding a moderator failed.
enum class AddModerator { added, name_taken, failed };

// One line of the audit trail. Lines are only ever appended.
struct AuditEntry {
  std::int64_t id = 0;
  std::string at;
  std::string actor;    // the moderator's name; empty for a failed sign-in
  std::string action;   // key_generated, verdict, report_deleted, moderator_added,
                        // moderator_removed, sign_in_failed
  std::string key_code;  // the access key concerned, if any
  int report_id = 0;     // the report concerned, if any
  std::string detail;    // a short text (a verdict, a moderator's name)
  std::string address;   // the client's address
};

// Every row of a store, as --migrate-db copies it.
struct AccessKeyRow {
  int id = 0;
  std::string key_code;
  std::string created_at;
  std::string expires_at;
  std::string used_at;
  bool used = false;  // used_at holds a time (it is NULL before consumption)
  int consumed = 0;
};
struct ModeratorRow {
  std::string name;
  std::string token_digest;
  std::string created_at;
  std::string created_by;
};
struct StoreRows {
  std::vector<AccessKeyRow> keys;
  std::vector<WebScanLog> reports;
  std::vector<ModeratorRow> moderators;
  std::vector<AuditEntry> audit;
};

// Whole seconds since the epoch (UTC): the time that stamps rows and judges
// keys.
using StoreClock = std::function<std::int64_t()>;

class PanelStore {
 public:
  virtual ~PanelStore() = default;

  // Connects and brings the schema up to date (the numbered migrations of
  // migrations.h); false while the database cannot be used. Every
  // operation tries again, and fails as unavailable while it cannot.
  virtual bool open() = 0;
  // Where the data lives, for a person to read (a password masked).
  virtual std::string describe() const = 0;

  // A new key, usable for kAccessKeyLifetimeSeconds. Empty, with both
  // outputs unchanged, when no key could be stored.
  virtual std::string generate_key(std::string& created_at, std::string& expires_at) = 0;
  // Whether key can be consumed now; on false, error holds the reason.
  virtual bool validate_key(const std::string& key, std::string& error, std::string& expires_at) = 0;
  // True only for the one call, among every caller of every instance, that
  // consumed the key.
  virtual bool consume_key(const std::string& key) = 0;
  // Whether a report may be stored under key: consumed within the last 24 hours.
  virtual bool can_submit(const std::string& key) = 0;
  // Stores a report, unless the key has admitted kReportsPerKey already.
  virtual SavedScan save_scan(const std::string& key, const std::string& usernames,
                              const std::string& threats_json, int threats_count, int files_checked,
                              bool deep_scan, const std::string& hostname, const std::string& device_ip,
                              const std::string& hwid, const ReportCoverage& coverage = {}) = 0;
  virtual bool get_scan_by_key(const std::string& key, WebScanLog& log) = 0;
  virtual bool get_scan_by_id(int id, WebScanLog& log) = 0;
  // Appends one verdict (a JSON object's text) to the report's verdicts and
  // stamps its completion time.
  virtual bool append_verdict(int id, const std::string& verdict) = 0;
  virtual bool delete_scan(int id) = 0;
  // {"logs":[...],"more":bool}: the newest reports first, at most limit,
  // without findings; "more" when older ones exist. Each row carries its
  // findings by severity ("severity") and whether its hardware id or an
  // account name occurs in another report ("repeated").
  virtual std::string list_scans_json(int limit) = 0;
  // The same answer for a search; false when the database cannot be read.
  virtual bool search_scans_json(const ScanQuery& query, std::string& out) = 0;
  // The same answer for the other reports that share the report's hardware
  // id, computer name or an account name; false when there is no such report.
  virtual bool related_scans_json(int id, int before, int limit, std::string& out) = 0;
  virtual bool scan_stats(ScanStats& out) = 0;
  // Records the address the key was entered from, after it was consumed.
  virtual bool note_key_entered_from(const std::string& key, const std::string& address) = 0;
  // False when there is no such key (or the database cannot be read).
  virtual bool read_key(const std::string& key, KeyRecord& out) = 0;

  // Moderator accounts. Names are compared without regard to ASCII case.
  virtual AddModerator add_moderator(const std::string& name, const std::string& token_digest,
                                     const std::string& created_by) = 0;
  virtual bool remove_moderator(const std::string& name) = 0;
  virtual bool list_moderators(std::vector<ModeratorAccount>& out) = 0;
  // Every stored digest with its moderator's name, read fresh from the
  // database on every call: a removal is seen at once by every instance.
  virtual bool moderator_digests(std::vector<std::pair<std::string, std::string>>& out) = 0;

  // The audit trail.
  virtual bool append_audit(const AuditEntry& entry) = 0;
  // The newest first: at most limit entries with an id below before (0: no
  // bound); only those of key_code when it is not empty.
  virtual bool list_audit(int limit, std::int64_t before, const std::string& key_code,
                          std::vector<AuditEntry>& out) = 0;

  // Whether no table holds a row (a target --migrate-db may fill).
  virtual bool is_empty() = 0;
  virtual bool export_rows(StoreRows& rows) = 0;
  // Inserts the rows with their ids, in one transaction: all or nothing.
  virtual bool import_rows(const StoreRows& rows) = 0;
};

// "KC-XXXX-XXXX-XXXX": twelve hex digits, each from the system's
// cryptographic generator; empty when the generator cannot be reached.
std::string new_access_key();

}  // namespace kestrel
