// The hash list: its file format, reader and writer, and the digest check.
#include "detect/hash_db.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/http_get.h"
#include "platform/sha256.h"
#include "platform/unicode.h"

namespace kestrel {
namespace fs = std::filesystem;

std::optional<std::string> sha256_file(const fs::path& path, std::uint64_t size_limit) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > size_limit) return std::nullopt;
  const auto digest = platform::sha256_of_file(path);
  if (!digest) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t b : *digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string extract_json_string(std::string_view text, std::string_view key, std::size_t from) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t k = text.find(quoted, from);
  if (k == std::string_view::npos) return {};
  const std::size_t colon = text.find(':', k);
  if (colon == std::string_view::npos) return {};
  const std::size_t open = text.find('"', colon);
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

HashDatabase::HashDatabase(const std::string& api_url) {
  load_local();
  if (!api_url.empty()) {
    fetch_remote(api_url);
    save_local();
  }
}

void HashDatabase::parse_hash_json(std::string_view text) {
  static constexpr std::string_view kKey = "\"sha256\"";
  std::size_t pos = 0;
  while ((pos = text.find(kKey, pos)) != std::string_view::npos) {
    std::string digest = to_lower(extract_json_string(text, "sha256", pos));
    std::string name = extract_json_string(text, "threat_name", pos);
    std::string description = extract_json_string(text, "description", pos);
    if (digest.size() == 64 && !name.empty()) {
      if (description.empty()) description = name;
      hashes_[std::move(digest)] = {std::move(name), std::move(description)};
    }
    pos += kKey.size();
  }
}

void HashDatabase::load_local() {
  const std::unique_ptr<std::FILE, platform::FileCloser> file(platform::open_file(hash_db_path(), "rb"));
  if (!file) return;
  std::string text;
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
  parse_hash_json(text);
}

void HashDatabase::fetch_remote(const std::string& base_url) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/signatures/hashes";
  const std::string body =
      platform::http_get_body({url, "KestrelChecker/1.0", kHashFetchTimeoutMs, kHashFetchMaxBody});
  if (!body.empty()) parse_hash_json(body);
}

void HashDatabase::save_local() const {
  const fs::path path = hash_db_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const std::unique_ptr<std::FILE, platform::FileCloser> file(platform::open_file(path, "wb"));
  if (!file) return;
  std::string out = "{\n  \"hashes\": [\n";
  bool first = true;
  for (const auto& [digest, entry] : hashes_) {
    if (!first) out += ",\n";
    first = false;
    out += "    {\"sha256\": \"" + digest + "\", \"threat_name\": \"" + json_escape(entry.first) +
           "\", \"description\": \"" + json_escape(entry.second) + "\"}";
  }
  out += "\n  ]\n}\n";
  std::fwrite(out.data(), 1, out.size(), file.get());
}

std::optional<HashMatch> HashDatabase::check_file(const fs::path& path) const {
  // No list (the usual case: no hash_db.json): nothing can match, so no file
  // is read for its digest.
  if (hashes_.empty()) return std::nullopt;
  const auto digest = sha256_file(path, kHashSizeLimit);
  if (!digest) return std::nullopt;
  const auto it = hashes_.find(*digest);
  if (it == hashes_.end()) return std::nullopt;
  return HashMatch{it->second.first, it->second.second, *digest};
}

}  // namespace kestrel
