// The JAR reader: which files are Java archives or plain archives by their
// names, and one JAR read into the bounded record the detectors judge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One JAR as the detectors see it. Zero-initialised by the caller.
struct JarScanData {
  std::string path;       // the archive's full path, UTF-8
  std::string file_name;  // the part of `path` after its last "\" or "/"
  // Entry names in archive order, lower-cased, every "\" turned into "/".
  std::vector<std::string> entries;
  // Lower-cased text of the entries named "meta-inf/manifest.mf" (any case).
  std::string manifest;
  // Lower-cased text of every ".json" entry read, each followed by "\n".
  std::string json_text;
  // The raw bytes of every entry read, each cut to its read limit.
  std::string blob;
  std::uint32_t size_kb = 0;  // file size / 1024; 4294967295 when unreadable
};

// Limits of one read.
inline constexpr std::uint64_t kJarMaxBytes = 50331648;      // 48 MiB
inline constexpr std::uint64_t kJarFastMaxBytes = 25165824;  // 24 MiB in fast mode
inline constexpr std::size_t kJarMaxEntries = 25000;         // more: not read at all
inline constexpr std::size_t kJarVisitedEntries = 2500;
inline constexpr std::size_t kJarFastVisitedEntries = 350;
inline constexpr int kJarMaxClasses = 80;
inline constexpr std::size_t kJarClassTake = 120000;
inline constexpr std::size_t kJarOtherTake = 40000;
inline constexpr std::size_t kJarBlobStop = 2097152;  // the walk stops once the blob is longer
// The manifest text is capped too: its entries may all point at one
// compressed block that inflates without end.
inline constexpr std::size_t kJarManifestMax = 1048576;

// ".jar", ".litemod" or ".fabricmod" (any case).
bool is_jar_like(const std::filesystem::path& path);
// ".zip" or ".rar" (any case).
bool is_archive_like(const std::filesystem::path& path);

// The whole file when its size can be read and lies within [1, max_size]
// bytes and every byte of it arrives; none otherwise.
std::optional<std::string> read_archive_file(const std::filesystem::path& path, std::uint64_t max_size);

// Reads the JAR at `path` into `data`. `fast` (a launcher's libraries
// folder) collects entry names and the manifest only, from at most 350
// entries and 24 MiB files. True when the archive opened and its entries
// were walked; false for every failure, and also for an archive with no
// entries or more than 25000, whose entries are then not visited at all.
// Safe to call from several threads at once.
bool fill_jar_data_from_path(const std::filesystem::path& path, JarScanData& data, bool fast);

// The entry walk of fill_jar_data_from_path over an archive already in
// memory: fills `entries`, `manifest`, `json_text` and `blob` (clearing them
// first) and returns what that function returns for these bytes.
bool fill_jar_data_from_bytes(std::string_view bytes, JarScanData& data, bool fast);

}  // namespace kestrel
