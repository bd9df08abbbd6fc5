// The JAR reader over the JVM-compatible ZIP reader. No lock: the reader
// keeps no shared state, so workers parse their archives in parallel.
#include "analyze/jar_reader.h"

#include <algorithm>
#include <system_error>

#include "analyze/zip_reader.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

// Entries ending in one of these suffixes (any case) are read into the blob in full mode, and so
// is any entry whose name contains "fabric.mod.json".
constexpr const char* kReadSuffixes[] = {".class", ".json", ".toml", ".mf", ".txt"};

// The path is lower-cased before the case-insensitive suffix test, so "Mod.JAR" counts as ".jar".
bool path_ends_with_any(const fs::path& path, std::initializer_list<const char*> suffixes) {
  const std::string lower = to_lower(platform::path_to_utf8(path));
  for (const char* suffix : suffixes) {
    if (ends_with_icase(lower, suffix)) return true;
  }
  return false;
}

}  // namespace

bool is_jar_like(const fs::path& path) { return path_ends_with_any(path, {".jar", ".litemod", ".fabricmod"}); }

bool is_archive_like(const fs::path& path) { return path_ends_with_any(path, {".zip", ".rar"}); }

// An empty file is refused, and so is a read whose byte count differs from the size reported just
// before it.
std::optional<std::string> read_archive_file(const fs::path& path, std::uint64_t max_size) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < 1 || size > max_size) return std::nullopt;
  std::optional<std::string> bytes = platform::read_file(path, size, size);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Every collected field is reset before reading, so a reused record never keeps entries of an
// earlier archive; size_kb is set before the read, so a 60 MiB file still reports 61440 while the
// read is refused.
bool fill_jar_data_from_path(const fs::path& path, JarScanData& data, bool fast) {
  try {
    data.path = platform::path_to_utf8(path);
    data.file_name = std::string(final_component(data.path));
    data.entries.clear();
    data.manifest.clear();
    data.blob.clear();
    data.json_text.clear();

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    data.size_kb = ec ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size / 1024);
    if (ec) return false;

    const auto bytes = read_archive_file(path, fast ? kJarFastMaxBytes : kJarMaxBytes);
    if (!bytes) return false;
    return fill_jar_data_from_bytes(*bytes, data, fast);
  } catch (...) {
    return false;  // memory exhaustion: the partial record is ignored by callers
  }
}

bool fill_jar_data_from_bytes(std::string_view bytes, JarScanData& data, bool fast) {
  try {
    data.entries.clear();
    data.manifest.clear();
    data.blob.clear();
    data.json_text.clear();
    auto archive = ZipArchive::open(bytes);
    if (!archive) return false;
    const std::size_t count = archive->size();
    if (count == 0 || count > kJarMaxEntries) return false;

    // Only the first 2500 entries (350 in fast mode) are visited; later names never reach
    // `entries`.
    const std::size_t visit = std::min(count, fast ? kJarFastVisitedEntries : kJarVisitedEntries);
    int classes = 0;
    for (std::size_t i = 0; i < visit; ++i) {
      std::string name(archive->entry(i).name);
      std::replace(name.begin(), name.end(), '\\', '/');
      data.entries.push_back(to_lower(name));
      const std::string& lname = data.entries.back();

      const bool manifest = lname == "meta-inf/manifest.mf";
      // Room left under the 1 MiB manifest cap; once the cap is full, a further manifest entry
      // gets room 0 and is read only if wanted.
      const std::size_t manifest_room = manifest ? kJarManifestMax - data.manifest.size() : 0;
      bool wanted = false;
      bool is_class = false;
      if (!fast) {
        is_class = ends_with_icase(name, ".class");
        wanted = lname.find("fabric.mod.json") != std::string::npos ||
                 std::any_of(std::begin(kReadSuffixes), std::end(kReadSuffixes),
                             [&](const char* s) { return ends_with_icase(name, s); });
        // From the 81st class on, the entry is no longer read, though its name is still listed.
        if (is_class && ++classes > kJarMaxClasses) wanted = false;
      }
      const std::size_t take = is_class ? kJarClassTake : kJarOtherTake;
      // In fast mode `wanted` stays false, so only manifest entries are read at all.
      if (!wanted && manifest_room == 0) continue;

      // One read serves both the manifest and the blob.
      const auto contents = archive->read(i, std::max(wanted ? take : 0, manifest_room));
      // A failed or empty read skips this entry only; the walk goes on.
      if (!contents || contents->empty()) continue;
      if (manifest_room > 0) data.manifest += to_lower(contents->substr(0, manifest_room));
      if (!wanted) continue;
      const std::string_view taken = std::string_view(*contents).substr(0, take);
      // Each JSON entry is lower-cased and ended with a newline so texts of separate entries do
      // not run together.
      if (ends_with_icase(name, ".json")) {
        data.json_text += to_lower(std::string(taken));
        data.json_text += '\n';
      }
      data.blob += taken;
      // The check follows the append, so the blob can pass 2 MiB by up to one take (120000 bytes)
      // before the walk stops.
      if (data.blob.size() > kJarBlobStop) break;
    }
    return true;
  } catch (...) {
    return false;  // memory exhaustion: the partial record is ignored by callers
  }
}

}  // namespace kestrel
