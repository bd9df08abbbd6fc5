// The panel's embedded store: one SQLite file (by default in the per-user
// data folder), one connection held by one WebDb object for the life of the
// panel, one lock around every operation; a second connection on a thread
// of its own only copies the write-ahead log into the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "panel/store.h"

struct sqlite3;

namespace kestrel {

// How long the write-ahead log may grow, in pages. A commit only appends to
// the log; copying the log into the database file (a checkpoint) is left to
// a thread of its own once the log holds checkpoint_pages, so that no
// report waits for it. Should that thread fall behind, the commit that
// takes the log to most_pages copies the rest itself and has the log start
// again from its beginning, so the log never grows past that much and one
// batch of reports.
struct WalLimits {
  int checkpoint_pages = 1000;
  int most_pages = 8192;
};

class WebDb final : public PanelStore {
 public:
  // Whole seconds since the epoch (UTC): the time that stamps rows and
  // judges keys.
  using Clock = StoreClock;

  // The database at `path`, opened on the first operation; an empty clock is
  // the system clock.
  explicit WebDb(std::filesystem::path path, Clock clock = {}, WalLimits wal = {});
  ~WebDb();
  WebDb(const WebDb&) = delete;
  WebDb& operator=(const WebDb&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Opens the file and brings its schema up to date, once; later calls
  // return at once. False while no usable database is open (the folder or
  // file cannot be created, or the file is not a database); every operation
  // tries again, and fails as unavailable while it cannot open.
  bool open() override;
  std::string describe() const override;
  // Closes the connection; the next operation opens it again.
  void close();

  // A new key from new_access_key(), stored as usable for 900 seconds. Empty,
  // with both outputs unchanged, when no key could be stored.
  std::string generate_key(std::string& created_at, std::string& expires_at) override;
  // Whether key can be consumed now; on false, error holds the reason.
  // expires_at receives the stored expiry whenever the key exists.
  bool validate_key(const std::string& key, std::string& error, std::string& expires_at) override;
  // True only for the call that consumed the key.
  bool consume_key(const std::string& key) override;
  // Whether a report may be stored under key: consumed within the last 24 hours.
  bool can_submit(const std::string& key) override;
  // Stores a report under key. Callers on several threads at once share one
  // transaction, and so one wait for the disk: each returns once the
  // transaction that holds its report is on disk.
  SavedScan save_scan(const std::string& key, const std::string& usernames, const std::string& threats_json,
                int threats_count, int files_checked, bool deep_scan, const std::string& hostname,
                const std::string& device_ip, const std::string& hwid,
                const ReportCoverage& coverage = {}) override;
  // The newest report under key.
  bool get_scan_by_key(const std::string& key, WebScanLog& log) override;
  bool get_scan_by_id(int id, WebScanLog& log) override;
  // Replaces the verdicts (JSON array text) and stamps the completion time.
  bool complete_scan(int id, const std::string& verdicts);
  bool append_verdict(int id, const std::string& verdict) override;
  bool delete_scan(int id) override;
  // {"logs":[...]}: the newest reports first, at most limit, without
  // findings. Kept until the reports change.
  std::string list_scans_json(int limit) override;
  bool search_scans_json(const ScanQuery& query, std::string& out) override;
  bool related_scans_json(int id, int before, int limit, std::string& out) override;
  bool scan_stats(ScanStats& out) override;
  bool note_key_entered_from(const std::string& key, const std::string& address) override;
  bool read_key(const std::string& key, KeyRecord& out) override;

  AddModerator add_moderator(const std::string& name, const std::string& token_digest,
                             const std::string& created_by) override;
  bool remove_moderator(const std::string& name) override;
  bool list_moderators(std::vector<ModeratorAccount>& out) override;
  bool moderator_digests(std::vector<std::pair<std::string, std::string>>& out) override;
  bool append_audit(const AuditEntry& entry) override;
  bool list_audit(int limit, std::int64_t before, const std::string& key_code,
                  std::vector<AuditEntry>& out) override;
  bool is_empty() override;
  bool export_rows(StoreRows& rows) override;
  bool import_rows(const StoreRows& rows) override;

 private:
  struct PendingScan;
  class Checkpointer;
  // Called by SQLite after every commit with the pages the log holds.
  static int log_committed(void* self, sqlite3* db, const char* name, int pages);
  void write_batch(std::vector<PendingScan*>& batch);
  void insert_locked(PendingScan& p, const std::string& scanned_at);
  bool open_locked();
  void close_locked();
  bool validate_locked(const std::string& key, std::string& error, std::string& expires_at);
  bool can_submit_on(sqlite3* db, const std::string& key);
  std::int64_t now() const;

  const std::filesystem::path path_;
  const Clock clock_;
  const WalLimits wal_;
  std::mutex mutex_;  // guards db_, every statement and the list kept
  sqlite3* db_ = nullptr;
  std::string list_cache_;
  // The counters, kept while no row of the file changed (this connection's
  // change count and SQLite's data version, for other programs' commits).
  ScanStats stats_cache_;
  long long stats_changes_ = -1;
  long long stats_version_ = -1;
  int list_limit_ = -1;  // the limit list_cache_ was made for; -1: none kept
  std::unique_ptr<Checkpointer> checkpointer_;  // while db_ is open
  // A second connection, only read, while db_ is open: a submission's check
  // of its key reads the committed state without waiting behind the
  // writer's transaction and its wait for the disk. Closed under both locks.
  std::mutex reader_mutex_;
  sqlite3* reader_ = nullptr;

  // Reports waiting for the next transaction, and whether a caller is
  // writing one now (that caller writes whatever queues up meanwhile, too).
  std::mutex queue_mutex_;
  std::vector<PendingScan*> queue_;
  bool writing_ = false;  // a caller is writing a transaction, or has been handed the turn
};

}  // namespace kestrel
