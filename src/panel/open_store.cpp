// Choosing the panel's store.
#include "panel/open_store.h"

#include "base/data_paths.h"
#include "base/text.h"
#include "panel/json_fields.h"
#include "panel/web_db.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrel {

bool is_postgres_url(const std::string& database) {
  const std::string lower = to_lower(database.substr(0, 13));
  return lower.starts_with("postgresql://") || lower.starts_with("postgres://");
}

namespace {

// Where url's passwords stand: the password of the user information
// (scheme://user:PASSWORD@host) and the value of every password=
// parameter; as [begin, end) ranges, in order.
std::vector<std::pair<size_t, size_t>> secret_ranges(const std::string& url) {
  std::vector<std::pair<size_t, size_t>> ranges;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.rfind('@', authority_end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = url.find(':', start);
      if (colon != std::string::npos && colon < at) ranges.emplace_back(colon + 1, at);
    }
  }
  const std::string lower = to_lower(url);
  for (size_t pos = lower.find("password="); pos != std::string::npos; pos = lower.find("password=", pos + 9)) {
    if (pos > 0 && url[pos - 1] != '?' && url[pos - 1] != '&' && url[pos - 1] != ' ') continue;
    const size_t value = pos + 9;
    ranges.emplace_back(value, std::min(url.find_first_of("&# ", value), url.size()));
  }
  return ranges;
}

}  // namespace

std::string mask_database_url(const std::string& url) {
  std::string out = url;
  const auto ranges = secret_ranges(url);
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) out.replace(it->first, it->second - it->first, "***");
  return out;
}

std::string without_database_secrets(std::string message, const std::string& url) {
  for (const auto& [begin, end] : secret_ranges(url)) {
    const std::string secret = url.substr(begin, end - begin);
    for (const std::string& form : {secret, url_decode(secret)}) {
      if (form.empty()) continue;
      for (size_t pos = 0; (pos = message.find(form, pos)) != std::string::npos; pos += 3) {
        message.replace(pos, form.size(), "***");
      }
    }
  }
  return message;
}

std::unique_ptr<PanelStore> open_panel_store(const std::string& database, std::string& error, StoreClock clock) {
  if (database.empty()) {
    auto db = std::make_unique<WebDb>(panel_db_path(), std::move(clock));
    if (!db->open()) {
      error = "cannot open the panel database " + path_to_utf8(db->path());
      return nullptr;
    }
    return db;
  }
  if (!is_postgres_url(database)) {
    error = "--db takes a postgresql:// address (without --db the panel keeps an SQLite file)";
    return nullptr;
  }
  return open_postgres_store(database, error, std::move(clock));
}

}  // namespace kestrel
