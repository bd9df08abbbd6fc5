// The change journal: record parser, name map and path rebuild, events and
// their findings, and the scan over the volumes.
#include "traces/usn_journal.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "base/time.h"
#include "platform/change_journal.h"
#include "platform/system_info.h"
#include "traces/utf16le.h"

namespace kestrel {
namespace {

// Smallest record: the fixed part of USN_RECORD_V2 up to its file name.
constexpr std::uint32_t kMinRecordBytes = 60;
// The fixed part of USN_RECORD_V3 (128-bit file identifiers).
constexpr std::uint32_t kV3FixedBytes = 76;
// TimeStamp counts 100 ns from 1601-01-01, the system clock from 1970.
constexpr std::int64_t kFileTimeEpochOffsetUs = -11644473600LL * 1000000LL;

// Compared with the text from the last dot of the whole lower-cased path, so the dot of a folder
// name ("c:\a.b\file") gives ".b\file" and matches nothing.
constexpr const char* kTellingExtensions[] = {".7z",  ".jar", ".exe",  ".dll",     ".zip",       ".rar",
                                              ".bat", ".cmd", ".json", ".litemod", ".fabricmod"};
// Searched as substrings anywhere in the lower-cased path, so "mods" also matches a folder named
// "commodities".
constexpr const char* kInterestingParts[] = {
    "mods",   "downloads", "desktop", "documents", ".minecraft",   "versions",      "config",      "cheat",
    "cheats", "clients",   "inject",  "baritone",  "libraries", "resourcepacks", "$recycle.bin", "recycle.bin",
};

// Bytes are assembled low byte first, so the result does not depend on the host's byte order.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  // The low 32-bit word comes first.
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// A 128-bit file identifier as the 64-bit key of the name map. On NTFS the
// upper half is zero and the lower half is the file reference number.
std::uint64_t fold_file_id(const unsigned char* p) { return le64(p) ^ le64(p + 8); }

bool name_inside(std::uint32_t offset, std::uint32_t length, std::uint32_t record_length) {
  // Called with the 16-bit name fields and the 32-bit record length.
  return offset + length <= record_length;  // both are 16-bit values: no overflow
}

}  // namespace

// Records follow one another after the first 8 bytes of the answer, each starting with its own
// 32-bit length; the return value counts the records passed to on_record.
std::size_t parse_usn_records(std::string_view answer, const std::function<void(const UsnRecord&)>& on_record) {
  const auto* data = reinterpret_cast<const unsigned char*>(answer.data());
  const std::size_t size = answer.size();
  std::size_t usable = 0;
  for (std::size_t o = 8; o < size;) {
    if (size - o < kMinRecordBytes) break;
    const unsigned char* r = data + o;
    const std::uint32_t length = le32(r);
    // A length past the end, or below the 60-byte minimum, ends the parse; the minimum also makes
    // each step move forward.
    if (length < kMinRecordBytes || length > size - o) break;
    UsnRecord record;
    record.major_version = le16(r + 4);
    std::uint32_t name_length = 0;
    std::uint32_t name_offset = 0;
    switch (record.major_version) {
      case 2:
        record.file_ref = le64(r + 8);
        record.parent_ref = le64(r + 16);
        record.timestamp = static_cast<std::int64_t>(le64(r + 32));
        record.reason = le32(r + 40);
        name_length = le16(r + 56);
        name_offset = le16(r + 58);
        break;
      case 3:
        // USN_RECORD_V3: the same fields after 128-bit file identifiers.
        if (length < kV3FixedBytes) return usable;
        record.file_ref = fold_file_id(r + 8);
        record.parent_ref = fold_file_id(r + 24);
        record.timestamp = static_cast<std::int64_t>(le64(r + 48));
        record.reason = le32(r + 56);
        name_length = le16(r + 72);
        name_offset = le16(r + 74);
        break;
      // Name offset and length stay 0, so the name check passes and the name is empty.
      case 4:
        // USN_RECORD_V4 (byte ranges of a changed file) carries no name and
        // no time: it counts, but names nothing and is never an event.
        record.file_ref = fold_file_id(r + 8);
        record.parent_ref = fold_file_id(r + 24);
        record.reason = le32(r + 48);
        break;
      default:
        // An unknown version ends the parse, since later records cannot be found without trusting
        // its length.
        return usable;
    }
    if (!name_inside(name_offset, name_length, length)) break;
    // name_length is in bytes; halving it gives UTF-16 code units.
    record.name = utf16le_to_utf8(r + name_offset, name_length / 2);
    on_record(record);
    ++usable;
    o += length;
  }
  return usable;
}

UsnVolumeCollector::UsnVolumeCollector(char drive_letter, UsnTime cutoff, UsnTime now)
    : letter_(drive_letter), cutoff_(cutoff), now_(now) {}

bool UsnVolumeCollector::add_answer(std::string_view answer) {
  // The answer is parsed in full before any event is dropped; the method then returns true.
  parse_usn_records(answer, [this](const UsnRecord& record) { add_record(record); });
  // Drop the events that are no longer among the newest records; the kept
  // ones move to the front once the dropped ones are many.
  while (first_ < events_.size() && event_records_[first_] + kUsnRecordLimit <= counted_) ++first_;
  // Compacting only after more than 1024 drops that outnumber the kept events keeps the erase cost
  // low; both vectors are cut alike so their indices stay paired.
  if (first_ > 1024 && first_ * 2 > events_.size()) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(first_));
    event_records_.erase(event_records_.begin(), event_records_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
  return true;
}

std::vector<UsnEvent> UsnVolumeCollector::events() const {
  std::vector<UsnEvent> kept;
  for (std::size_t i = first_; i < events_.size(); ++i) {
    // Uses the same test as add_answer, so events already behind first_ never reappear.
    if (event_records_[i] + kUsnRecordLimit > counted_) kept.push_back(events_[i]);
  }
  return kept;
}

void UsnVolumeCollector::add_record(const UsnRecord& record) {
  // Every record names its file, recent or not, so that older directory
  // records can rebuild the paths of newer ones.
  if (record.file_ref != 0 && !record.name.empty()) {
    // A later record for the same file replaces its name and parent, so the newest name read wins.
    names_[record.file_ref] = NameEntry{record.name, record.parent_ref};
  }
  ++counted_;
  // Timestamps of 0 or below are left out of the oldest and newest times; oldest_ stays 0 until a
  // positive one is seen.
  if (record.timestamp > 0) {
    if (oldest_ == 0 || record.timestamp < oldest_) oldest_ = record.timestamp;
    if (record.timestamp > newest_) newest_ = record.timestamp;
  }
  if (record.name.empty() || record.major_version == 4) return;
  // A record without a time is dated now, so it always passes the cutoff.
  const UsnTime time = usn_record_time(record.timestamp, now_);
  if (time < cutoff_) return;
  // Only deletions and the old name of a rename become events.
  if ((record.reason & (kUsnReasonFileDelete | kUsnReasonRenameOldName)) == 0) return;
  std::string path = rebuild_path(record.file_ref, record.name);
  // The test runs on a lower-cased copy; the stored path keeps its case.
  if (!is_interesting_usn_path(to_lower(path))) return;
  events_.push_back(UsnEvent{record.name, std::move(path), record.reason, time});
  // counted_ was already increased, so this is the record's 1-based count.
  event_records_.push_back(counted_);
}

std::string UsnVolumeCollector::rebuild_path(std::uint64_t file_ref, const std::string& own_name) const {
  std::vector<const std::string*> parts;  // the file's own name first
  std::unordered_set<std::uint64_t> visited;
  // Follows parent links through the name map; `visited` stops a loop of references, and an
  // unknown reference, an empty name or "." ends the chain.
  for (std::uint64_t ref = file_ref; ref != 0;) {
    const auto it = names_.find(ref);
    if (it == names_.end() || !visited.insert(ref).second) break;
    const NameEntry& entry = it->second;
    if (entry.name.empty() || entry.name == ".") break;
    parts.push_back(&entry.name);
    ref = entry.parent;
  }
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += **it;
  }
  // A file missing from the map still gets its own name.
  if (path.empty()) path = own_name;
  // With names_ holding 5 as "a.jar" under 3 and 3 as "mods" under an unknown parent, the path
  // becomes "mods\a.jar" and then "C:\mods\a.jar"; a path already holding a colon keeps no prefix.
  if (path.find(':') == std::string::npos) {
    std::string prefix(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter_))));
    prefix += ":\\";
    path = prefix + path;
  }
  return path;
}

UsnTime usn_record_time(std::int64_t timestamp, UsnTime now) {
  // A zero timestamp is dated now.
  if (timestamp == 0) return now;
  // |timestamp / 10| < 2^63 / 10, so adding the offset cannot overflow.
  return UsnTime(std::chrono::microseconds(timestamp / 10 + kFileTimeEpochOffsetUs));
}

bool is_interesting_usn_path(const std::string& lower_path) {
  const std::size_t dot = lower_path.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(lower_path).substr(dot);
    for (const char* telling : kTellingExtensions) {
      if (ext == telling) return true;
    }
  }
  return std::any_of(std::begin(kInterestingParts), std::end(kInterestingParts),
                     [&](const char* part) { return lower_path.find(part) != std::string::npos; });
}

std::string usn_reason_labels(std::uint32_t reason) {
  std::string labels;
  // Both bits give "удалён, переименован (старое имя)"; neither gives an empty string.
  if (reason & kUsnReasonFileDelete) labels = "удалён";
  if (reason & kUsnReasonRenameOldName) {
    if (!labels.empty()) labels += ", ";
    labels += "переименован (старое имя)";
  }
  return labels;
}

std::string usn_age_text(UsnTime time, UsnTime now) {
  // Whole hours, truncated: 23 hours give "недавно", 47 give "1 дн. назад"; a time in the future
  // is negative and also "недавно".
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - time).count();
  if (hours < 24) return "недавно";
  return std::to_string(hours / 24) + " дн. назад";
}

ScanHit usn_finding(const UsnEvent& event, UsnTime now, const std::optional<ScanHit>& signature_hit) {
  const std::string prefix =
      "JournalTrace: " + usn_reason_labels(event.reason) + " (" + usn_age_text(event.time, now) + ") — ";
  if (signature_hit) {
    // A signature hit keeps its name and level but is relabelled as journal evidence, with the
    // reason and age in front of its description.
    ScanHit hit = *signature_hit;
    hit.match_type = evidence_text(Evidence::usn_journal);
    hit.description = prefix + hit.description;
    hit.at = usn_event_time(event);
    return hit;
  }
  const std::string final_name(final_component(event.name));
  const std::string lower = to_lower(final_name);
  // Names ending in .jar, .exe or .dll get the program finding; all others the file finding, both
  // at medium.
  const bool program = lower.ends_with(".jar") || lower.ends_with(".exe") || lower.ends_with(".dll");
  ScanHit hit{program ? "Подозрительный след USN" : "Подозрительный файл", ThreatLevel::medium, event.path,
              evidence_text(Evidence::usn_journal), prefix + final_name, std::nullopt};
  hit.at = usn_event_time(event);
  return hit;
}

std::string usn_event_time(const UsnEvent& event) {
  // Floored to whole seconds before being written as Unix time.
  return evidence_time(std::chrono::floor<std::chrono::seconds>(event.time).time_since_epoch().count(),
                       EvidenceClock::unix_seconds);
}

void judge_usn_events(const std::vector<UsnEvent>& events, UsnTime now,
                      std::unordered_set<std::string>& reported_keys, std::vector<ScanHit>& out) {
  for (const UsnEvent& event : events) {
    ScanHit hit = usn_finding(event, now, usn_signature_hit(std::string(final_component(event.name)), event));
    // The key set is shared by every volume of a scan, so the same finding from two drives is
    // reported once.
    if (reported_keys.insert(finding_key(hit)).second) out.push_back(std::move(hit));
  }
}

void note_journal_read(char letter, const platform::JournalReadEnd& end, const std::string& system_text,
                       bool several, JournalCoverage& journal) {
  const std::string drive = std::string(1, letter) + ":";
  // A read volume is counted even when cut short; a cut only adds a partial reason.
  if (end.read) {
    ++journal.volumes_read;
    if (end.cut) {
      journal.cut.push_back("журнал диска " + drive + " прочитан не весь (" +
                            coverage_for_system_error(end.error, system_text).reason + ")");
    }
    return;
  }
  CoverageVerdict verdict = coverage_for_system_error(end.error, system_text);
  // With several drives scanned, each unread reason names its drive.
  if (several) verdict.reason = drive + " " + verdict.reason;
  journal.unread.push_back(std::move(verdict));
}

void finish_journal_coverage(const JournalCoverage& journal, SourceCoverage& coverage) {
  for (const CoverageVerdict& verdict : journal.unread) {
    // Once some drive was read, a drive that keeps no journal (a FAT stick)
    // is no gap; one this account may not read, or that failed, is.
    if (journal.volumes_read > 0 && verdict.status == CoverageStatus::not_available) continue;
    coverage.mark(verdict.status, verdict.reason);
  }
  for (const std::string& cut : journal.cut) coverage.mark(CoverageStatus::partial, cut);
}

std::vector<ScanHit> scan_usn_journal(bool deep, int days, SourceCoverage* coverage) {
  std::vector<ScanHit> out;
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  std::unordered_set<std::string> reported_keys;
  // Deep scans read every logical drive; others read only C.
  const std::string letters = deep ? platform::logical_drive_letters() : std::string("C");
  // days is clamped to 0..100000; with 0 the cutoff is the start of the read, so only undated
  // records, which are dated now, can pass it.
  const auto window = std::chrono::hours(24) * std::clamp(days, 0, 100000);
  JournalCoverage journal;
  std::uint64_t records = 0;
  for (const char letter : letters) {
    // Taken per volume, so each cutoff is measured from the start of its own read.
    const UsnTime now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    UsnVolumeCollector volume(letter, now - window, now);
    const platform::JournalReadEnd end =
        platform::read_change_journal(letter, [&](std::string_view answer) { return volume.add_answer(answer); });
    // The error text is looked up only when there is an error code.
    note_journal_read(letter, end, end.error != 0 ? platform::system_error_text(end.error) : std::string(),
                      letters.size() > 1, journal);
    records += volume.records_counted();
    // The volume's oldest and newest record times widen the coverage span.
    cov.span(evidence_time(volume.oldest_timestamp(), EvidenceClock::filetime));
    cov.span(evidence_time(volume.newest_timestamp(), EvidenceClock::filetime));
    // Taken after the read, so ages are measured from when the events are judged.
    const UsnTime judged_at =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    judge_usn_events(volume.events(), judged_at, reported_keys, out);
  }
  // No drive letters at all count as an unread source, not as an empty one.
  if (letters.empty()) journal.unread.push_back({CoverageStatus::not_available, "дисков нет"});
  finish_journal_coverage(journal, cov);
  cov.set_count("volumes", journal.volumes_read);
  cov.set_count("records", records);
  return out;
}

}  // namespace kestrel
