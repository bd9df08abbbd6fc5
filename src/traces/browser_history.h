// Browser histories: visits that show interest in cheats, or trading of
// Minecraft goods on the FunPay marketplace, in every Chromium-family
// browser, Opera, Firefox and Tor Browser of the player's account.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"

namespace kestrel {

// One matching history row before it becomes a finding.
struct BrowserHitRaw {
  std::string browser;   // display name
  std::string url;
  std::string title;     // empty when the row has none
  std::string keyword;   // matched keyword or rule label
  std::string category = "Подозрительная загрузка";  // the finding's threat name
  ThreatLevel level = ThreatLevel::medium;
  std::string at = {};   // the visit's time (base/time.h), empty when unknown
};

// What the reads of history databases covered: the rows read (matching or
// not) and the span of their visit times; `complete` false when a database
// could not be copied or opened, or its rows ended early (the deadline).
struct HistoryReadStats {
  std::uint64_t rows = 0;
  std::string from;
  std::string to;
  bool complete = true;
};

struct ChromiumBrowser {
  const char* name;
  const char* folder;  // below the local application data folder, "/" between parts
};
extern const std::array<ChromiumBrowser, 17> kChromiumBrowsers;

// (display name, history database)
using NamedHistory = std::pair<std::string, std::filesystem::path>;

// Marketplace rules: on a match stores the rule's label (or "FunPay" for a
// page of the marketplace's site that no rule names).
bool match_funpay_history(const std::string& text, std::string& label);
// Cheat keywords: on a match stores the first keyword found.
bool contains_cheat_keyword(const std::string& text, std::string& keyword);

// The display name of an Opera installation by its folder's lower-cased name.
std::string opera_display_name(const std::string& lower_folder_name);

void append_history_if_exists(const std::filesystem::path& path, std::vector<std::filesystem::path>& out);
// "History" in the data folder itself, in Default, in every "Profile N" and
// in "Guest Profile".
void collect_chromium_histories(const std::filesystem::path& data_dir, std::vector<std::filesystem::path>& out);
// One (name, places.sqlite) pair per profile folder that holds one.
void collect_firefox_histories(const std::filesystem::path& profiles_dir, const std::string& name,
                               std::vector<NamedHistory>& out);

// A temporary copy of a database, with its write-ahead log when it has one;
// empty when no temporary file could be made. delete_temp_copy removes the
// copy and every file SQLite may have put beside it.
std::filesystem::path temp_copy(const std::filesystem::path& db);
void delete_temp_copy(const std::filesystem::path& copy);

// How long one history query may run before it is abandoned.
inline constexpr std::chrono::milliseconds kHistoryQueryDeadline{10000};

// The matching rows of a Chromium-family History (times in microseconds
// since 1601) and of a Firefox places.sqlite (microseconds since 1970),
// newest first, within the last `days` days. Read from a temporary copy that
// is deleted again; an unreadable database yields nothing.
std::vector<BrowserHitRaw> query_history_db(const std::filesystem::path& history, const std::string& browser,
                                            int days,
                                            std::chrono::milliseconds deadline = kHistoryQueryDeadline,
                                            HistoryReadStats* stats = nullptr);
std::vector<BrowserHitRaw> query_firefox_db(const std::filesystem::path& places, const std::string& browser,
                                            int days,
                                            std::chrono::milliseconds deadline = kHistoryQueryDeadline,
                                            HistoryReadStats* stats = nullptr);

// Judges one history row's url and title; false when it matches nothing.
bool judge_history_row(const std::string& browser, const std::string& url, const std::string& title,
                       BrowserHitRaw& out);

// One finding per record whose url was not reported yet in this scan.
void emit_hits(const std::vector<BrowserHitRaw>& records, std::unordered_set<std::string>& reported_urls,
               std::vector<ScanHit>& out);

// Every browser's history; `browsers` counts those with a history read,
// `rows` the rows read, the span their visits.
std::vector<ScanHit> scan_browser_history(int days, SourceCoverage* coverage = nullptr);

}  // namespace kestrel
