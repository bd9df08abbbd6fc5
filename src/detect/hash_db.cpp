// The hash list: its file format, reader and writer, and the digest check.
#include "detect/hash_db.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/unicode.h"

namespace kestrel {
namespace fs = std::filesystem;

std::optional<std::string> sha256_file(const fs::path& path, std::uint64_t size_limit) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A file whose size cannot be read, an empty file and one over the limit are all skipped without
  // hashing.
  if (ec || size == 0 || size > size_limit) return std::nullopt;
  const auto digest = platform::sha256_of_file(path);
  if (!digest) return std::nullopt;
  // The hex text is looked up in check_file against the lower-cased digests that parse_hash_json
  // stores.
  return hex_text(digest->data(), digest->size());
}

HashDatabase::HashDatabase(const std::string& api_url) {
  // The local list is read first and the remote entries are merged over it, so a digest present in
  // both takes the panel's name and description. The merged list is then written back, even when
  // the fetch brought nothing.
  load_local();
  if (!api_url.empty()) {
    fetch_remote(api_url);
    save_local();
  }
}

void HashDatabase::parse_hash_json(std::string_view text) {
  static constexpr std::string_view kKey = "\"sha256\"";
  std::size_t pos = 0;
  // Each occurrence of the quoted key "sha256" starts one entry. The search resumes after the key,
  // so every occurrence is visited once.
  while ((pos = text.find(kKey, pos)) != std::string_view::npos) {
    std::string digest = to_lower(json_quoted_after_member(text, "sha256", pos));
    std::string name = json_quoted_after_member(text, "threat_name", pos);
    std::string description = json_quoted_after_member(text, "description", pos);
    // An entry is kept only with 64 characters of digest, the hex length of SHA-256, and a
    // non-empty name. A repeated digest overwrites the earlier entry.
    if (digest.size() == 64 && !name.empty()) {
      if (description.empty()) description = name;
      hashes_[std::move(digest)] = {std::move(name), std::move(description)};
    }
    pos += kKey.size();
  }
}

void HashDatabase::load_local() {
  // SIZE_MAX places no cap on the local file's size. A missing or unreadable file leaves the list
  // unchanged.
  const std::optional<std::string> text = platform::read_file(hash_db_path(), SIZE_MAX);
  if (!text) return;
  parse_hash_json(*text);
}

void HashDatabase::fetch_remote(const std::string& base_url) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/signatures/hashes";
  const std::string body =
      platform::http_get({url, platform::kHttpUserAgent, kHashFetchTimeoutMs, kHashFetchMaxBody}).body;
  // An empty body, from a failed or empty response, adds nothing and keeps the local entries.
  if (!body.empty()) parse_hash_json(body);
}

void HashDatabase::save_local() const {
  const fs::path path = hash_db_path();
  std::error_code ec;
  // An error creating the folder is ignored here; the open below then fails and nothing is
  // written.
  fs::create_directories(path.parent_path(), ec);
  // "wb" truncates, so the file is replaced by the full current list.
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
  // Files over kHashSizeLimit, or empty ones, yield no digest and therefore never match.
  const auto digest = sha256_file(path, kHashSizeLimit);
  if (!digest) return std::nullopt;
  const auto it = hashes_.find(*digest);
  if (it == hashes_.end()) return std::nullopt;
  // The digest is returned with the name and description so the finding can carry the hash it
  // matched.
  return HashMatch{it->second.first, it->second.second, *digest};
}

}  // namespace kestrel
