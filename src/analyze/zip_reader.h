// Reading ZIP and JAR archives the way the Java runtime reads them.
//
// A JAR is a cheat only if the JVM runs it, so the JVM's own ZipFile is the
// measure here, not the ZIP format's letter: the end record is searched and
// checked as the JVM searches it (trailing bytes and a prepended stub with
// unadjusted offsets are tolerated, located through the central directory's
// own size and offset), the central directory is walked as the JVM walks it
// (the end record's entry count is ignored; every header counts, duplicated
// names included), local headers are read only to find where the data
// starts, and entries are inflated with zlib without checking their CRC.
//
// Where the JVM refuses a whole archive for one entry (encrypted, unknown
// method, a name that is not UTF-8, a malformed ZIP64 field), the reader
// lists the entry and only declines to read what it cannot, so that a ZIP
// holding one odd entry still shows the rest.
//
// The reader works over a buffer the caller owns. An archive object is used
// by one thread; any number of threads may each read their own archives at
// once (no shared state, no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One central-directory entry as stored (ZIP64 values already applied).
struct ZipEntry {
  std::string_view name;  // the stored bytes, neither decoded nor normalised
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;          // as declared; reading never relies on it
  std::uint64_t local_header = 0;  // offset of the local header in the buffer

  bool encrypted() const { return (flags & 1) != 0; }
  // Stored or deflated, and not encrypted.
  bool readable() const { return !encrypted() && (method == 0 || method == 8); }
};

class ZipArchive {
 public:
  // Reads the directory of the archive held in `bytes`, which must outlive
  // the archive object. None when the JVM would not open it either (no end
  // record where it looks, a directory outside the file, a broken header).
  static std::optional<ZipArchive> open(std::string_view bytes);

  // Entries in directory order, duplicates included.
  std::size_t size() const { return headers_.size(); }
  ZipEntry entry(std::size_t index) const;

  // The first `max_bytes` bytes of the entry's contents (all of them when
  // shorter; stored data cut by the end of the file reads short, as in the
  // JVM). None when they cannot be read: encrypted, an unknown method, no
  // local header, compressed data that breaks off or is corrupt before
  // `max_bytes` bytes came out, or the read budget is spent. Never inflates
  // beyond `max_bytes`.
  //
  // The budget: all reads of one archive object together consume at most
  // twice the archive's size plus 1 MiB of stored or compressed input. An
  // honest archive, whose entries' data do not overlap, never spends it;
  // entries that all point at the same compressed block (an overlap bomb)
  // do, and read as unreadable from then on, so their cost stays bounded.
  std::optional<std::string> read(std::size_t index, std::size_t max_bytes);

  std::uint64_t read_budget_left() const { return budget_; }

 private:
  ZipArchive(std::string_view bytes, std::string_view directory, std::int64_t base);

  std::string_view bytes_;
  std::string_view directory_;
  std::int64_t base_ = 0;              // where the entries' offsets count from
  std::uint64_t budget_ = 0;           // input bytes reads may still consume
  std::vector<std::uint32_t> headers_;  // each header's offset in directory_
};

}  // namespace kestrel
