// The panel's database: access keys and the reports submitted under them,
// with the moderator's verdicts. One SQLite file in the per-user data folder,
// one connection for the life of the process, one lock around every
// operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/time.h"

struct sqlite3_stmt;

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
};

// Seconds an access key stays usable after it was generated.
inline constexpr int kAccessKeyLifetimeSeconds = 900;
// A consumed key admits reports while (now - used_at) is below this.
inline constexpr std::int64_t kSubmitWindowSeconds = 86401;

// Opens the database at panel_db_path() (base/data_paths.h) and brings its schema up to
// date, once; later calls return at once. False while no usable database is
// open (the folder or file cannot be created, or the file is not a
// database); a later call tries again.
bool web_db_init();

// Uses the database at path instead of the default one from now on (closing
// the open one first) and opens it as web_db_init does; used by tests and
// tools. While it cannot be opened, every operation reports the database as
// unavailable.
bool web_db_open(const std::filesystem::path& path);
// Closes the open database; the next operation opens the default one again.
void web_db_close();

// The clock that stamps rows and judges keys, in whole seconds since the
// epoch (UTC). An empty function restores the system clock.
void web_db_set_clock(std::function<std::int64_t()> now);

// "KC-XXXX-XXXX-XXXX": twelve hex digits, each from the system's
// cryptographic generator; empty when the generator cannot be reached.
std::string new_access_key();

// A new key from new_access_key(), stored as usable for 900 seconds. Empty, with both outputs
// unchanged, when no key could be stored.
std::string web_db_generate_key(std::string& created_at, std::string& expires_at);
// Whether key can be consumed now; on false, error holds the reason.
// expires_at receives the stored expiry whenever the key exists.
bool web_db_validate_key(const std::string& key, std::string& error, std::string& expires_at);
// True only for the call that consumed the key.
bool web_db_consume_key(const std::string& key);
// Whether a report may be stored under key: consumed within the last 24 hours.
bool web_db_can_submit(const std::string& key);
// The id of the stored report; 0 when it was not stored.
int web_db_save_scan(const std::string& key, const std::string& usernames, const std::string& threats_json,
                     int threats_count, int files_checked, bool deep_scan, const std::string& hostname,
                     const std::string& device_ip, const std::string& hwid);
// Copies the 13 report columns of the statement's current row into log.
bool web_db_load_scan_row(sqlite3_stmt* statement, WebScanLog& log);
// The newest report under key.
bool web_db_get_scan_by_key(const std::string& key, WebScanLog& log);
bool web_db_get_scan_by_id(int id, WebScanLog& log);
// Stores verdicts (JSON array text) and the completion time.
bool web_db_complete_scan(int id, const std::string& verdicts);
bool web_db_delete_scan(int id);
// {"logs":[...]}: the newest reports first, at most limit, without findings.
std::string web_db_list_scans_json(int limit);

// The database clock's time as a timestamp (base/time.h).
std::string utc_iso_now();

}  // namespace kestrel
