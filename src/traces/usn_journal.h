// The NTFS change journal: files with telling names or in telling folders
// that were deleted or renamed during the last days. The records outlive the
// files, so they show what the file walk can no longer see.
//
// Reading a volume is the platform's job (platform/change_journal.h); here
// are the record parser, the rebuild of paths from the journal itself, the
// choice of events and their findings, all over plain bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "platform/change_journal.h"

namespace kestrel {

using UsnTime = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr std::uint32_t kUsnReasonFileDelete = 0x200;
inline constexpr std::uint32_t kUsnReasonRenameOldName = 0x1000;
// The events of a volume come from its newest this many records: the whole
// journal is read, oldest first as the system gives it, and the events of
// older records are dropped as newer ones arrive, so the recent deletions
// of a busy drive are never the ones cut off.
inline constexpr std::size_t kUsnRecordLimit = 250000;

// One record of a journal answer.
struct UsnRecord {
  std::uint16_t major_version = 0;
  std::uint64_t file_ref = 0;
  std::uint64_t parent_ref = 0;
  std::int64_t timestamp = 0;  // 100 ns units since 1601-01-01 UTC; 0: unknown
  std::uint32_t reason = 0;
  std::string name;            // UTF-8; version-4 records carry none
};

// Parses the records after the 8-byte next USN of one answer, in order,
// until the end or the first malformed record (too short, longer than the
// answer, unknown version, name outside the record). Returns how many were
// usable.
std::size_t parse_usn_records(std::string_view answer, const std::function<void(const UsnRecord&)>& on_record);

struct UsnEvent {
  std::string name;  // as the record gives it
  std::string path;  // rebuilt from the journal, with drive prefix
  std::uint32_t reason = 0;
  UsnTime time{};
};

// The journal of one volume: the name map of every record read, and the
// recent deletions and renames of telling files.
class UsnVolumeCollector {
 public:
  UsnVolumeCollector(char drive_letter, UsnTime cutoff, UsnTime now);

  // Feeds one answer of the journal (the next, in journal order). Returns
  // whether reading goes on, as the reader's callback does: always, since
  // the newest records are at the journal's end.
  bool add_answer(std::string_view answer);

  std::size_t records_counted() const { return counted_; }
  // The oldest and newest record times read (FILETIME), 0 before any.
  std::int64_t oldest_timestamp() const { return oldest_; }
  std::int64_t newest_timestamp() const { return newest_; }
  // The events of the newest kUsnRecordLimit records, oldest first.
  std::vector<UsnEvent> events() const;

  // The path of a file from its own name up through the parents the journal
  // has named, with the drive prefix; stops at unknown parents and cycles.
  std::string rebuild_path(std::uint64_t file_ref, const std::string& own_name) const;

 private:
  struct NameEntry {
    std::string name;
    std::uint64_t parent = 0;
  };
  void add_record(const UsnRecord& record);

  char letter_;
  UsnTime cutoff_;
  UsnTime now_;
  std::size_t counted_ = 0;
  std::int64_t oldest_ = 0;
  std::int64_t newest_ = 0;
  std::unordered_map<std::uint64_t, NameEntry> names_;
  // Events with the count of records up to and including theirs; those
  // before first_ fell out of the newest kUsnRecordLimit records.
  std::vector<UsnEvent> events_;
  std::vector<std::size_t> event_records_;
  std::size_t first_ = 0;
};

// A record's time on the system clock; a timestamp of 0 means `now`.
UsnTime usn_record_time(std::int64_t timestamp, UsnTime now);
// Whether a lower-cased path ends in a telling extension or holds a telling
// folder or word.
bool is_interesting_usn_path(const std::string& lower_path);
// "удалён", "переименован (старое имя)", or both joined by ", ".
std::string usn_reason_labels(std::uint32_t reason);
// "недавно" below a day (also for times in the future), else "N дн. назад".
std::string usn_age_text(UsnTime time, UsnTime now);

// The finding for one event. `signature_hit` is the finding the signature
// matcher made of the event's final name (its best entry applied with the
// event's path and name), if any.
ScanHit usn_finding(const UsnEvent& event, UsnTime now, const std::optional<ScanHit>& signature_hit);

// The best signature entry for a final name, applied as a finding.
std::optional<ScanHit> usn_signature_hit(const std::string& final_name, const UsnEvent& event);

// Turns one volume's events, oldest first, into findings not yet reported.
void judge_usn_events(const std::vector<UsnEvent>& events, UsnTime now,
                      std::unordered_set<std::string>& reported_keys, std::vector<ScanHit>& out);

// The event's time as findings carry it.
std::string usn_event_time(const UsnEvent& event);

// How the volumes of one scan were read, for the coverage entry.
struct JournalCoverage {
  std::uint64_t volumes_read = 0;
  std::vector<CoverageVerdict> unread;  // per volume not read, in drive order
  std::vector<std::string> cut;         // volumes whose reading ended early
};
// Notes one volume's read (`system_text`: the system's words for its error;
// `several`: the drive is named in the reason).
void note_journal_read(char letter, const platform::JournalReadEnd& end, const std::string& system_text,
                       bool several, JournalCoverage& journal);
// The entry's status: every volume not read, except those without a
// journal once another was read, and every volume cut short.
void finish_journal_coverage(const JournalCoverage& journal, SourceCoverage& coverage);

// Reads the journal of drive C (every volume in deep mode) and reports the
// telling deletions and renames of the last `days` days, each timed by its
// record. `records` counts the records read, `volumes` the volumes, the span
// is their times'; a volume that could not be read gives the status by its
// error (no administrator rights: no_rights). On Linux nothing is read.
std::vector<ScanHit> scan_usn_journal(bool deep, int days, SourceCoverage* coverage = nullptr);

}  // namespace kestrel
