// Browser histories.
//
// History databases are locked while their browser runs, so each one is
// copied to a temporary file and the copy is read. The copies come from the
// player's machine and are treated as hostile: they are opened read-only,
// in defensive mode, with the schema untrusted, views and triggers disabled
// (a "urls" view over a recursive query would otherwise never end) and a
// deadline on every query.
#include "traces/browser_history.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include <sqlite3.h>

#include "base/text.h"
#include "base/time.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace kestrel {
namespace fs = std::filesystem;

// Read in this order; because emit_hits reports each url once per scan, a url found in several
// browsers is credited to the first one read.
const std::array<ChromiumBrowser, 17> kChromiumBrowsers = {{
    {"Chrome", "Google/Chrome/User Data"},
    {"Edge", "Microsoft/Edge/User Data"},
    {"Brave", "BraveSoftware/Brave-Browser/User Data"},
    {"Yandex", "Yandex/YandexBrowser/User Data"},
    {"Vivaldi", "Vivaldi/User Data"},
    {"Chromium", "Chromium/User Data"},
    {"Epic Privacy", "Epic Privacy Browser/User Data"},
    {"Cent Browser", "CentBrowser/User Data"},
    {"Coc Coc", "CocCoc/Browser/User Data"},
    {"Iridium", "Iridium/User Data"},
    {"7Star", "7Star/7Star/User Data"},
    {"Torch", "Torch/User Data"},
    {"Kometa", "Kometa/User Data"},
    {"Orbitum", "Orbitum/User Data"},
    {"Sputnik", "Sputnik/Sputnik/User Data"},
    {"Uran", "uCozMedia/Uran/User Data"},
    {"Amigo", "Amigo/User Data"},
}};

namespace {

// Searched after the marketplace rules, tables in the order strong keywords, phrases, domain
// keywords. For "meteorclient.com" the stored keyword is "meteor" from this table, found before
// "meteorclient" in the domain table.
constexpr const char* kStrongKeywords[] = {
    "wurst",       "meteor",       "impactclient", "aristois",       "liquidbounce", "vapeclient",
    "doomsday",    "wexside",      "nursultan",    "expensiveclient", "monodlc",      "monoless",
    "capilist",    "bushroot",     "neverix",      "venusfree",      "matix",        "cortexclient",
    "troxill",     "akrien",       "celestialrecode", "richfree",    "destroysquad", "mathax",
    "nekoclient",  "tutorialclient", "ghostclient", "cheatclient",   "injectclient",
};
constexpr const char* kPhrases[] = {
    "minecraft cheat", "minecraft hack", "fabric cheat", "forge cheat",
    "minecraft client", "hack client",   "ghost client",
};
// Broad entries such as "cheat" and "inject" match any url or title containing them.
constexpr const char* kDomainKeywords[] = {
    "meteorclient", "impactclient", "liquidbounce", "hackclient", "ghostclient", "wurst",  "aristois",
    "vape",         "doomsday",     "wexside",      "neverix",    "venusfree",   "cheat",  "inject",
};

struct FunPayRule {
  const char* label;
  const char* keyword;
};
// Consulted only when the text contains "funpay"; rules are tried in order and several keywords
// share one label.
constexpr FunPayRule kFunPayRules[] = {
    {"FunPay: валюта Minecraft", "валюта minecraft"},
    {"FunPay: риллики/монеты", "риллики"},
    {"FunPay: аккаунты", "купить аккаунт minecraft"},
    {"FunPay: аккаунты", "аккаунты майнкрафт"},
    {"FunPay: предметы", "предметы minecraft"},
    {"FunPay: покупки", "мои покупки"},
    {"FunPay: продажи", "мои продажи"},
    {"FunPay: чат", "чат / funpay"},
};
// The marketplace's own site, under both of its top-level domains.
constexpr const char* kFunPayDomains[] = {"funpay.com", "funpay.ru"};

// Longest shown title or url in a finding, in bytes; utf8_prefix may make it shorter.
constexpr std::size_t kShownTextBytes = 80;

// Only the newest 8000 rows are read; the day window is applied in code, so rows outside it still
// count toward the rows read and their span.
constexpr const char* kChromiumQuery =
    "SELECT url, title, last_visit_time FROM urls WHERE last_visit_time > 0 "
    "ORDER BY last_visit_time DESC LIMIT 8000";
// One row per visit, so a page visited often returns several rows; emit_hits reports its url once.
constexpr const char* kFirefoxQuery =
    "SELECT p.url, p.title, h.visit_date FROM moz_places p JOIN moz_historyvisits h ON p.id = h.place_id "
    "WHERE h.visit_date > 0 ORDER BY h.visit_date DESC LIMIT 8000";

// Chromium counts from 1601-01-01, the system clock from 1970-01-01.
constexpr std::int64_t kChromiumEpochOffsetUs = -11644473600LL * 1000000LL;


bool is_dir(const fs::path& p) {
  std::error_code ec;
  // Any error reading the status counts as not a folder.
  return fs::is_directory(p, ec) && !ec;
}

// The subfolders of a folder (links to folders among them), by name;
// nothing when it cannot be read.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  platform::walk_folder(dir, 0, [&](const platform::FolderEntry& entry) {
    if (entry.type == platform::EntryType::directory) out.push_back(entry.path);
    return true;
  });
  // Sorting by path gives a fixed reading order whatever order the listing returned.
  std::sort(out.begin(), out.end());
  return out;
}

// The first `max_bytes` bytes of UTF-8 text, shortened further so that no
// character is cut in half.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
  // Indexing text[max_bytes] below is valid only because the text is longer than max_bytes.
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // A continuation byte at the cut means a character straddles it: cut
  // before that character's first byte instead.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // For example "abé" is 4 bytes with é as 0xC3 0xA9; with max_bytes 3, text[3] is 0xA9, a
  // continuation byte, so end drops to 2 and "ab" is returned.
  return text.substr(0, end);
}

// Microseconds since 1970 on the system clock, the same base the visit times are converted to.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Removes a temporary copy when the query is over, however it ends.
class TempCopyGuard {
 public:
  explicit TempCopyGuard(fs::path copy) : copy_(std::move(copy)) {}
  ~TempCopyGuard() { delete_temp_copy(copy_); }
  TempCopyGuard(const TempCopyGuard&) = delete;
  TempCopyGuard& operator=(const TempCopyGuard&) = delete;

 private:
  fs::path copy_;
};

// Owns one connection and one statement; the destructor finalizes the statement before closing,
// since sqlite3_close refuses a connection with statements still open.
class Database {
 public:
  ~Database() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens a copy read-only and defensively. False when it cannot be opened.
  bool open(const fs::path& copy, std::chrono::milliseconds deadline) {
    // sqlite3_open_v2 usually leaves a handle in db_ even when it fails; the destructor closes it
    // because db_ is then not null.
    if (sqlite3_open_v2(path_to_utf8(copy).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    int ignored = 0;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &ignored);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &ignored);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
    // The deadline starts at open, so it covers preparation and every step.
    deadline_ = std::chrono::steady_clock::now() + deadline;
    // SQLite calls past_deadline every 1000 virtual machine instructions; a non-zero return
    // interrupts the running statement, step then returns SQLITE_INTERRUPT and cut_short reports
    // true.
    sqlite3_progress_handler(db_, 1000, &Database::past_deadline, this);
    return true;
  }

  // With views disabled, a "urls" or "moz_places" that is a view fails to prepare, and the
  // database counts as not read whole.
  bool prepare(const char* sql) { return sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  bool step() {
    last_ = sqlite3_step(stmt_);
    return last_ == SQLITE_ROW;
  }
  // Whether the rows ended before the last one (the deadline, a damaged file).
  bool cut_short() const { return last_ != SQLITE_DONE && last_ != SQLITE_ROW; }
  sqlite3_stmt* stmt() const { return stmt_; }

 private:
  // Static because SQLite calls a plain C function; self is the this pointer registered in open.
  static int past_deadline(void* self) {
    return std::chrono::steady_clock::now() >= static_cast<Database*>(self)->deadline_ ? 1 : 0;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int last_ = SQLITE_OK;
  std::chrono::steady_clock::time_point deadline_{};
};

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return {};
  // The byte count is read after the text so that it measures the text just converted.
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Copies the database, runs the history query on the copy and keeps the
// matching rows of the window. `epoch_offset_us` turns the database's times
// into microseconds since 1970.
std::vector<BrowserHitRaw> read_history(const fs::path& db_path, const std::string& browser, int days,
                                        const char* sql, std::int64_t epoch_offset_us,
                                        std::chrono::milliseconds deadline, HistoryReadStats* stats) {
  std::vector<BrowserHitRaw> out;
  HistoryReadStats unused;
  HistoryReadStats& read = stats != nullptr ? *stats : unused;
  const fs::path copy = temp_copy(db_path);
  // No temporary file: the database counts as not read whole.
  if (copy.empty()) {
    read.complete = false;
    return out;
  }
  // Declared outside the inner block so it is destroyed after Database: SQLite closes the copy
  // before delete_temp_copy removes it, on every return path.
  const TempCopyGuard guard(copy);
  {
    Database db;
    if (!db.open(copy, deadline) || !db.prepare(sql)) {
      read.complete = false;
      return out;
    }
    // Negative days become 0, a cutoff of now; the upper clamp keeps the product below the int64
    // range. With 14 days the cutoff is now minus 1,209,600,000,000 µs.
    const std::int64_t window_days = std::clamp(days, 0, 100000);
    const std::int64_t cutoff = now_us() - window_days * 24 * 3600 * 1000000LL;
    while (db.step()) {
      sqlite3_stmt* stmt = db.stmt();
      // Rows without a url are skipped before they are counted.
      if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) continue;
      const std::string url = column_text(stmt, 0);
      const std::string title = column_text(stmt, 1);
      // Chromium example: 13,300,000,000,000,000 µs plus the offset of −11,644,473,600,000,000
      // gives 1,655,526,400,000,000 µs, so 1,655,526,400 seconds since 1970.
      const std::int64_t time = sqlite3_column_int64(stmt, 2);
      // time >= 1 here, so adding the (negative) offset cannot overflow.
      const std::string at =
          time >= 1 ? evidence_time((time + epoch_offset_us) / 1000000, EvidenceClock::unix_seconds) : std::string();
      // Counts every row with a url, matching or not, inside the window or not.
      ++read.rows;
      if (!at.empty()) {
        // Keeps the least and the greatest time strings seen.
        if (read.from.empty() || at < read.from) read.from = at;
        if (read.to.empty() || at > read.to) read.to = at;
      }
      BrowserHitRaw hit;
      // Judged before the window check; a row that matches nothing is dropped whatever its time.
      if (!judge_history_row(browser, url, title, hit)) continue;
      // A row whose time reads below 1 is not filtered by the window.
      if (time >= 1 && time + epoch_offset_us < cutoff) continue;
      hit.at = at;
      out.push_back(std::move(hit));
    }
    // The loop ended on something other than the end of the rows, such as an interrupt or a
    // damaged file.
    if (db.cut_short()) read.complete = false;
  }
  return out;
}

}  // namespace

bool match_funpay_history(const std::string& text, std::string& label) {
  const std::string lower = to_lower(text);
  // Example: a url on funpay.com whose title contains "мои продажи" gets "FunPay: продажи"; text
  // that merely mentions funpay, with no rule keyword or domain, returns false and is left to the
  // cheat keywords.
  if (lower.find("funpay") == std::string::npos) return false;
  for (const FunPayRule& rule : kFunPayRules) {
    if (lower.find(rule.keyword) != std::string::npos) {
      label = rule.label;
      return true;
    }
  }
  for (const char* domain : kFunPayDomains) {
    if (lower.find(domain) != std::string::npos) {
      label = "FunPay";
      return true;
    }
  }
  return false;
}

bool contains_cheat_keyword(const std::string& text, std::string& keyword) {
  const std::string lower = to_lower(text);
  const auto search = [&](const auto& table) {
    for (const char* entry : table) {
      if (lower.find(entry) != std::string::npos) {
        keyword = entry;
        return true;
      }
    }
    return false;
  };
  // Short-circuits, so the first table with a match supplies the keyword.
  return search(kStrongKeywords) || search(kPhrases) || search(kDomainKeywords);
}

std::string opera_display_name(const std::string& lower) {
  // Checked in this order, so a folder name holding both "gx" and "beta" is shown as Opera GX.
  if (lower.find("gx") != std::string::npos) return "Opera GX";
  if (lower.find("beta") != std::string::npos) return "Opera Beta";
  if (lower.find("developer") != std::string::npos) return "Opera Developer";
  if (lower.find("neon") != std::string::npos) return "Opera Neon";
  return "Opera";
}

void append_history_if_exists(const fs::path& path, std::vector<fs::path>& out) {
  std::error_code ec;
  // An error reading the status leaves the path out.
  if (fs::exists(path, ec) && !ec) out.push_back(path);
}

void collect_chromium_histories(const fs::path& data_dir, std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::exists(data_dir, ec) || ec) return;
  // An Opera installation keeps its History in the data folder itself.
  append_history_if_exists(data_dir / "History", out);
  // Order is the data folder, Default, then the sorted "Profile N" and "Guest Profile" folders;
  // "Profile1", without the space, is not read.
  append_history_if_exists(data_dir / "Default" / "History", out);
  for (const fs::path& dir : subfolders(data_dir)) {
    const std::string name = path_to_utf8(dir.filename());
    if (name.starts_with("Profile ") || name == "Guest Profile") {
      append_history_if_exists(dir / "History", out);
    }
  }
}

void collect_firefox_histories(const fs::path& profiles_dir, const std::string& name, std::vector<NamedHistory>& out) {
  if (!is_dir(profiles_dir)) return;
  for (const fs::path& dir : subfolders(profiles_dir)) {
    const fs::path places = dir / "places.sqlite";
    std::error_code ec;
    // Every profile gets the same display name, so the browser is counted once however many
    // profiles it has.
    if (fs::exists(places, ec) && !ec) out.emplace_back(name, places);
  }
}

fs::path temp_copy(const fs::path& db) {
  const std::optional<fs::path> copy = platform::create_temp_file();
  // No temporary file means an empty path, which read_history treats as a failed read.
  if (!copy) return {};
  // A failed copy leaves the empty file, which yields no rows.
  platform::copy_file_over(db, *copy);
  // A database in write-ahead-log mode (Firefox) keeps its newest
  // transactions in the -wal file until a checkpoint: without it the copy
  // misses the latest visits.
  fs::path wal = db;
  wal += "-wal";
  std::error_code ec;
  if (fs::is_regular_file(wal, ec) && !ec) {
    fs::path copy_wal = *copy;
    // The log copy is named after the copy, where SQLite looks for it when opening the copy.
    copy_wal += "-wal";
    platform::copy_file_over(wal, copy_wal);
  }
  return *copy;
}

void delete_temp_copy(const fs::path& copy) {
  // An empty path means no copy was made, so there is nothing to remove.
  if (copy.empty()) return;
  platform::delete_file(copy);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path companion = copy;
    companion += suffix;
    std::error_code ec;
    // An error reading the status counts as absent, and that file is left.
    if (fs::exists(companion, ec)) platform::delete_file(companion);
  }
}

bool judge_history_row(const std::string& browser, const std::string& url, const std::string& title,
                       BrowserHitRaw& out) {
  // Url and title are searched together, joined by a space.
  const std::string text = url + " " + title;
  BrowserHitRaw hit;
  hit.browser = browser;
  hit.url = url;
  hit.title = title;
  // Marketplace rules come first, so a FunPay page gets the high-level FunPay category even when
  // it also holds a cheat keyword; otherwise the record keeps the default category and medium
  // level.
  if (match_funpay_history(text, hit.keyword)) {
    hit.category = "FunPay (торговля)";
    hit.level = ThreatLevel::high;
  } else if (!contains_cheat_keyword(text, hit.keyword)) {
    return false;
  }
  // On a false return out is left untouched.
  out = std::move(hit);
  return true;
}

std::vector<BrowserHitRaw> query_history_db(const fs::path& history, const std::string& browser, int days,
                                            std::chrono::milliseconds deadline, HistoryReadStats* stats) {
  // Chromium times need the 1601-to-1970 offset.
  return read_history(history, browser, days, kChromiumQuery, kChromiumEpochOffsetUs, deadline, stats);
}

std::vector<BrowserHitRaw> query_firefox_db(const fs::path& places, const std::string& browser, int days,
                                            std::chrono::milliseconds deadline, HistoryReadStats* stats) {
  // Firefox times already count from 1970, so the offset is 0.
  return read_history(places, browser, days, kFirefoxQuery, 0, deadline, stats);
}

void emit_hits(const std::vector<BrowserHitRaw>& records, std::unordered_set<std::string>& reported_urls,
               std::vector<ScanHit>& out) {
  for (const BrowserHitRaw& r : records) {
    // reported_urls is shared by every browser in one scan; an exact url already reported is
    // skipped.
    if (!reported_urls.insert(r.url).second) continue;
    // Shows the title, or the url when the title is empty.
    const std::string shown = utf8_prefix(r.title.empty() ? r.url : r.title, kShownTextBytes);
    out.push_back(ScanHit{r.category, r.level, r.url, browser_evidence_label(r.browser),
                          "История: «" + r.keyword + "» — " + shown, std::nullopt});
    out.back().at = r.at;
  }
}

std::vector<ScanHit> scan_browser_history(int days, SourceCoverage* coverage) {
  std::vector<ScanHit> out;
  SourceCoverage unused;
  SourceCoverage& cov = coverage != nullptr ? *coverage : unused;
  cov.set_count("browsers", 0);
  // Both counts start at zero so they are present even on an early return.
  cov.set_count("rows", 0);
  const std::optional<fs::path> local = platform::local_app_data();
  if (!local) {
    cov.mark(CoverageStatus::failed, "папка данных приложений не найдена");
    return out;
  }
  // Without a roaming folder Opera and Firefox are skipped, but Chromium-family browsers and Tor
  // Browser are still read.
  const fs::path roaming = platform::roaming_app_data().value_or(fs::path());
  std::unordered_set<std::string> reported_urls;
  // A set of names, so a browser with several profiles is counted once.
  std::set<std::string> browsers;
  // Each history database read adds its rows and its span; one that could
  // not be read whole makes the source partial.
  const auto note = [&](const std::string& name, const HistoryReadStats& read) {
    browsers.insert(name);
    cov.add("rows", read.rows);
    cov.span(read.from);
    cov.span(read.to);
    if (!read.complete) cov.mark(CoverageStatus::partial, "история " + name + " прочитана не вся");
  };
  const auto read_chromium = [&](const fs::path& history, const std::string& name) {
    HistoryReadStats read;
    emit_hits(query_history_db(history, name, days, kHistoryQueryDeadline, &read), reported_urls, out);
    note(name, read);
  };

  // Order of reading is the Chromium-family table, then Opera, then Firefox and Tor Browser, which
  // decides which browser claims a repeated url.
  for (const ChromiumBrowser& browser : kChromiumBrowsers) {
    std::vector<fs::path> histories;
    collect_chromium_histories(*local / fs::path(browser.folder).make_preferred(), histories);
    for (const fs::path& history : histories) read_chromium(history, browser.name);
  }

  if (!roaming.empty()) {
    std::vector<NamedHistory> opera;
    // Only subfolders of "Opera Software" whose lower-cased name contains "opera" are taken as
    // installations.
    for (const fs::path& dir : subfolders(roaming / "Opera Software")) {
      const std::string lower = to_lower(path_to_utf8(dir.filename()));
      if (lower.find("opera") == std::string::npos) continue;
      std::vector<fs::path> histories;
      collect_chromium_histories(dir, histories);
      for (fs::path& history : histories) opera.emplace_back(opera_display_name(lower), std::move(history));
    }
    for (const NamedHistory& h : opera) read_chromium(h.second, h.first);
  }

  std::vector<NamedHistory> firefox;
  if (!roaming.empty()) collect_firefox_histories(roaming / "Mozilla" / "Firefox" / "Profiles", "Firefox", firefox);
  // Tor Browser's profile folder is looked for below the local application data folder.
  collect_firefox_histories(*local / "Tor Browser" / "Browser" / "TorBrowser" / "Data" / "Browser", "Tor Browser",
                            firefox);
  for (const NamedHistory& h : firefox) {
    HistoryReadStats read;
    emit_hits(query_firefox_db(h.second, h.first, days, kHistoryQueryDeadline, &read), reported_urls, out);
    note(h.first, read);
  }
  // Counts the distinct names of browsers with at least one history database read, even a failed
  // one.
  cov.set_count("browsers", browsers.size());
  return out;
}

}  // namespace kestrel
