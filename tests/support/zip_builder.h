// Building ZIP archives byte by byte for tests: ordinary JARs, and the odd
// shapes the archive reader must meet (prepended stubs, trailing bytes,
// wrong counts and CRCs, ZIP64 records, encrypted or unknown entries,
// overlapping entries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::test {

struct ZipItem {
  std::string name;
  std::string data;  // the uncompressed contents
  bool deflate = true;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> method;  // stated method; default 8 or 0 by `deflate`
  std::optional<std::uint32_t> crc;     // stated CRC; default the real one
  // Stated compressed size; default the real one. The data written stays whole.
  std::optional<std::uint64_t> compressed_size;
  std::string raw_data;     // when not empty: written as the entry's data instead of `data`
  std::string local_extra;  // an extra field in the local header only
};

struct ZipOptions {
  std::string stub;                        // bytes before the archive; offsets not adjusted
  std::string trailer;                     // bytes after the end record
  std::optional<std::uint16_t> end_count;  // entry count stated in the end record
  bool zip64 = false;  // 64-bit sizes and offsets in extra fields, ZIP64 end record and locator
  // A ZIP64 end record and locator in front of a plain end record, stating
  // a directory size off by this many bytes (0: the true size).
  std::optional<std::int64_t> zip64_record_skew;
  std::string comment;
  std::optional<std::uint16_t> comment_length;  // stated; default the real one
};

// Raw deflate (no zlib header) at the best compression.
std::string deflate_raw(std::string_view data);

// An item with every other field at its default.
ZipItem deflated(std::string name, std::string data);
ZipItem stored(std::string name, std::string data);

std::string build_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

// `count` directory entries named prefix + i + suffix that all point at one
// local header whose deflated data inflates to `inflated` zero bytes.
std::string overlap_bomb(std::size_t count, const std::string& prefix, const std::string& suffix,
                         std::size_t inflated);
// Directory entries with the given names, all on one local header with the
// given deflated data (stating `inflated` as its size).
std::string overlap_bomb_over(const std::vector<std::string>& names, const std::string& deflated_data,
                              std::size_t inflated);

}  // namespace kestrel::test
