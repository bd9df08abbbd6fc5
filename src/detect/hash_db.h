// The hash list: known cheat files recognised by their SHA-256 digest,
// whatever their name. Loaded from hash_db.json in the per-user data
// folder; optionally merged with a list fetched from a web service and
// written back (only when a service address is given, which a scan never
// does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/data_paths.h"

namespace kestrel {

struct HashMatch {
  std::string threat_name;
  std::string description;
  std::string sha256;  // of the examined file, 64 lower-case hex digits
};

// The file's SHA-256 as 64 lower-case hex digits; none when its size cannot
// be read, is 0 or is above `size_limit`, or it cannot be hashed.
std::optional<std::string> sha256_file(const std::filesystem::path& path, std::uint64_t size_limit);

class HashDatabase {
 public:
  using Entries = std::unordered_map<std::string, std::pair<std::string, std::string>>;

  // Loads the local file; with a non-empty service address also fetches the
  // service's list and writes the merged list back to the file.
  explicit HashDatabase(const std::string& api_url);

  // Merges the local file's entries, if the file can be opened.
  void load_local();
  // GET <base without trailing "/">/api/signatures/hashes, merging the
  // entries of any body that arrives (the status is not examined).
  void fetch_remote(const std::string& base_url);
  // Writes the whole list to the file, creating its folder.
  void save_local() const;

  // A match when the file's digest (files up to 32 MiB) is on the list.
  std::optional<HashMatch> check_file(const std::filesystem::path& path) const;

  // The reader: a forgiving scan for "sha256" keys, each followed by its
  // "threat_name" and "description" (json_quoted_after_member, base/json.h). Entries with a
  // digest not 64 characters long or an empty threat name are skipped; a
  // missing description is the threat name; later entries replace earlier.
  void parse_hash_json(std::string_view text);

  const Entries& entries() const { return hashes_; }

 private:
  Entries hashes_;  // digest -> (threat name, description)
};

inline constexpr std::uint64_t kHashSizeLimit = 33554432;  // 32 MiB
inline constexpr unsigned kHashFetchTimeoutMs = 3000;
inline constexpr std::size_t kHashFetchMaxBody = 64u << 20;

}  // namespace kestrel
