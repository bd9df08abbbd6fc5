// History databases in the layouts browsers write, for the browser-history
// tests: Chromium's History (table urls) and Firefox's places.sqlite
// (moz_places, moz_historyvisits), with the browsers' own table definitions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

struct HistoryRow {
  std::string url;
  std::optional<std::string> title;  // none: NULL in the database
  std::int64_t time = 0;             // in the browser's own units (see below)
};

// Chromium counts microseconds since 1601-01-01, Firefox since 1970-01-01.
std::int64_t chromium_time(std::chrono::system_clock::time_point t);
std::int64_t firefox_time(std::chrono::system_clock::time_point t);
// `days` days before now (negative: in the future).
std::chrono::system_clock::time_point days_ago(double days);

// Writes a History file (rollback journal, as Chromium keeps it).
void write_chromium_history(const std::filesystem::path& file, const std::vector<HistoryRow>& rows);

// Writes a places.sqlite in write-ahead-log mode. With `visits_in_wal`, the
// tables reach the main file but the visits stay in places.sqlite-wal, as
// while Firefox runs; otherwise everything is checkpointed into the main
// file and there is no -wal.
void write_firefox_places(const std::filesystem::path& file, const std::vector<HistoryRow>& rows,
                          bool visits_in_wal = false);

// Runs SQL on a database file (created when missing); throws on error.
void exec_sql(const std::filesystem::path& file, const std::string& sql);

}  // namespace kestrel::test
