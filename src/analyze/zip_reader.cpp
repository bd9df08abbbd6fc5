// The ZIP reader. The search for the end record, the ZIP64 records, the
// directory walk and the way an entry's data is found all follow the JVM's
// java.util.zip.ZipFile step for step, including its arithmetic on signed
// 64-bit offsets, because the archives that matter are the ones it runs.
#include "analyze/zip_reader.h"

#include <algorithm>
#include <climits>
#include <limits>

#include <zlib.h>

namespace kestrel {
namespace {

constexpr std::uint32_t kLocSig = 0x04034b50;
constexpr std::uint32_t kCenSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;

constexpr std::int64_t kLocHdr = 30;
constexpr std::int64_t kCenHdr = 46;
constexpr std::int64_t kEndHdr = 22;
constexpr std::int64_t kZip64LocHdr = 20;
constexpr std::int64_t kZip64EndHdr = 56;

// The JVM reads the tail in blocks of 128 bytes, overlapping by the size of
// an end record, and looks no further back than the longest comment allows.
constexpr std::int64_t kReadBlock = 128;
constexpr std::int64_t kEndMaxLen = 0xFFFF + kEndHdr;

constexpr std::int64_t kZip64Magic = 0xFFFFFFFFLL;
constexpr std::int64_t kZip64MagicCount = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::uint64_t kBudgetSlack = 1u << 20;

std::uint16_t get16(std::string_view b, std::int64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(std::string_view b, std::int64_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}

// Java's `long` read of 8 bytes: may be negative.
std::int64_t get64(std::string_view b, std::int64_t at) {
  const std::uint64_t v = static_cast<std::uint64_t>(get32(b, at)) |
                          (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
  return static_cast<std::int64_t>(v);
}

// Java's wrapping subtraction and addition on longs.
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// True when [at, at + n) lies inside the buffer.
bool inside(std::string_view b, std::int64_t at, std::int64_t n) {
  const auto len = static_cast<std::int64_t>(b.size());
  return at >= 0 && n >= 0 && at <= len && n <= len - at;
}

struct EndRecord {
  std::int64_t centot = 0;
  std::int64_t cenlen = 0;
  std::int64_t cenoff = 0;
  std::int64_t endpos = 0;
};

// Applies a ZIP64 end record when a locator stands right before the end
// record and its values agree with it; any doubt keeps the plain record.
void apply_zip64(std::string_view b, EndRecord& end) {
  if (end.endpos < kZip64LocHdr) return;
  const std::int64_t loc = end.endpos - kZip64LocHdr;
  if (get32(b, loc) != kZip64LocSig) return;
  const std::int64_t end64pos = get64(b, loc + 8);
  if (!inside(b, end64pos, kZip64EndHdr) || get32(b, end64pos) != kZip64EndSig) return;
  const std::int64_t cenlen64 = get64(b, end64pos + 40);
  const std::int64_t cenoff64 = get64(b, end64pos + 48);
  const std::int64_t centot64 = get64(b, end64pos + 32);
  if ((cenlen64 != end.cenlen && end.cenlen != kZip64Magic) ||
      (cenoff64 != end.cenoff && end.cenoff != kZip64Magic) ||
      (centot64 != end.centot && end.centot != kZip64MagicCount)) {
    return;
  }
  end.cenlen = cenlen64;
  end.cenoff = cenoff64;
  end.centot = static_cast<std::int32_t>(centot64);
  end.endpos = end64pos;
}

enum class EndSearch { found, not_found, broken };

// The end record: scanned backwards from the end of the file. A candidate
// whose comment does not reach exactly to the end of the file is taken only
// when its directory and first local header start with their signatures.
EndSearch find_end(std::string_view b, EndRecord& end) {
  const auto len = static_cast<std::int64_t>(b.size());
  if (len <= 0) return EndSearch::not_found;
  const std::int64_t min_hdr = std::max<std::int64_t>(len - kEndMaxLen, 0);
  const std::int64_t min_pos = min_hdr - (kReadBlock - kEndHdr);
  for (std::int64_t pos = len - kReadBlock; pos >= min_pos; pos -= kReadBlock - kEndHdr) {
    for (std::int64_t i = kReadBlock - kEndHdr; i >= 0; --i) {
      const std::int64_t at = pos + i;
      if (at < 0 || get32(b, at) != kEndSig) continue;  // before the file: the JVM's zero fill
      end.centot = get16(b, at + 10);
      end.cenlen = get32(b, at + 12);
      end.cenoff = get32(b, at + 16);
      end.endpos = at;
      const std::int64_t comlen = get16(b, at + 20);
      if (end.endpos + kEndHdr + comlen != len) {
        const std::int64_t cenpos = end.endpos - end.cenlen;
        const std::int64_t locpos = cenpos - end.cenoff;
        if (cenpos < 0 || locpos < 0 || get32(b, cenpos) != kCenSig || get32(b, locpos) != kLocSig) {
          continue;
        }
      }
      // The JVM reads the comment and fails outright when it is cut short.
      if (comlen > 0 && !inside(b, end.endpos + kEndHdr, comlen)) return EndSearch::broken;
      apply_zip64(b, end);
      return EndSearch::found;
    }
  }
  return EndSearch::not_found;
}

// The sizes and offset an entry's data is read with: the directory's 32-bit
// values, replaced from a ZIP64 extra field where they hold the marker, in
// the order and with the bounds the JVM's reader uses.
struct DataPlace {
  std::int64_t size = 0;
  std::int64_t csize = 0;
  std::int64_t offset = 0;
};

DataPlace data_place(std::string_view cen, std::int64_t pos) {
  DataPlace d;
  d.csize = get32(cen, pos + 20);
  d.size = get32(cen, pos + 24);
  d.offset = get32(cen, pos + 42);
  if (d.csize != kZip64Magic && d.size != kZip64Magic && d.offset != kZip64Magic) return d;
  std::int64_t off = pos + kCenHdr + get16(cen, pos + 28);
  const std::int64_t end = off + get16(cen, pos + 30);
  while (off + 4 < end) {
    const std::uint16_t tag = get16(cen, off);
    std::int64_t sz = get16(cen, off + 2);
    off += 4;
    if (off + sz > end) break;
    if (tag == kZip64ExtraId) {
      if (d.size == kZip64Magic) {
        if (sz < 8 || off + 8 > end) break;
        d.size = get64(cen, off);
        sz -= 8;
        off += 8;
      }
      if (d.csize == kZip64Magic) {
        if (sz < 8 || off + 8 > end) break;
        d.csize = get64(cen, off);
        sz -= 8;
        off += 8;
      }
      if (d.offset == kZip64Magic) {
        if (sz < 8 || off + 8 > end) break;
        d.offset = get64(cen, off);
      }
      break;
    }
    off += sz;
  }
  return d;
}

// Raw inflate of `in` into at most `max_bytes` bytes, as the JVM's inflater
// stream does it: when the entry's data runs out before the stream's last
// block, one zero byte is offered once more before giving up. `whole` is
// false when `in` is only the part of the data the budget allows.
std::optional<std::string> inflate_raw(std::string_view in, bool whole, std::size_t max_bytes,
                                       std::uint64_t size_hint, std::uint64_t& consumed) {
  consumed = 0;
  std::string out;
  if (max_bytes == 0) return out;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } guard{&zs};

  std::size_t produced = 0;
  // The declared size is only a first guess at the room needed.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::max<std::uint64_t>(size_hint, 1024))));
  std::size_t fed = 0;  // bytes of `in` handed to zlib so far
  unsigned char zero = 0;
  bool zero_given = false;
  bool ok = false;
  for (;;) {
    if (zs.avail_out == 0) {
      if (produced == max_bytes) {
        ok = true;
        break;
      }
      if (produced == out.size()) out.resize(std::min(max_bytes, std::max<std::size_t>(out.size() * 2, 1)));
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
    }
    if (zs.avail_in == 0) {
      if (fed < in.size()) {
        const std::size_t n = std::min<std::size_t>(in.size() - fed, UINT_MAX);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
        zs.avail_in = static_cast<uInt>(n);
        fed += n;
      } else if (whole && !zero_given) {
        zero_given = true;
        zs.next_in = &zero;
        zs.avail_in = 1;
      } else {
        break;  // the stream breaks off
      }
    }
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += out_before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // corrupt data
    if (rc == Z_BUF_ERROR && zs.avail_in != 0 && zs.avail_out != 0) break;
  }
  // zlib's own count is 32 bits wide on Windows. Once the zero byte is
  // offered, all of `in` has gone in.
  consumed = zero_given ? fed : fed - zs.avail_in;
  if (!ok) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes, std::string_view directory, std::int64_t base)
    : bytes_(bytes), directory_(directory), base_(base), budget_(2 * static_cast<std::uint64_t>(bytes.size()) + kBudgetSlack) {}

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
  EndRecord end;
  if (find_end(bytes, end) != EndSearch::found) return std::nullopt;
  if (end.endpos == 0) return ZipArchive(bytes, {}, 0);  // nothing but an end record
  if (end.cenlen > end.endpos || end.cenlen < 0) return std::nullopt;
  const std::int64_t cenpos = end.endpos - end.cenlen;
  const std::int64_t locpos = wrap_sub(cenpos, end.cenoff);
  if (locpos < 0) return std::nullopt;
  // The JVM reads the directory together with the 22 bytes after it.
  if (!inside(bytes, cenpos, end.cenlen + kEndHdr)) return std::nullopt;
  const std::string_view cen = bytes.substr(static_cast<std::size_t>(cenpos), static_cast<std::size_t>(end.cenlen));
  if (cen.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  ZipArchive archive(bytes, cen, locpos);
  const auto limit = static_cast<std::int64_t>(cen.size());
  std::int64_t pos = 0;
  while (pos + kCenHdr <= limit) {
    if (get32(cen, pos) != kCenSig) return std::nullopt;
    const std::int64_t next = pos + kCenHdr + get16(cen, pos + 28) + get16(cen, pos + 30) + get16(cen, pos + 32);
    if (next > limit) return std::nullopt;
    archive.headers_.push_back(static_cast<std::uint32_t>(pos));
    pos = next;
  }
  if (pos != limit) return std::nullopt;
  return archive;
}

ZipEntry ZipArchive::entry(std::size_t index) const {
  const std::int64_t pos = headers_.at(index);
  ZipEntry e;
  e.flags = get16(directory_, pos + 8);
  e.method = get16(directory_, pos + 10);
  e.crc = get32(directory_, pos + 16);
  e.name = directory_.substr(static_cast<std::size_t>(pos + kCenHdr), get16(directory_, pos + 28));
  const DataPlace d = data_place(directory_, pos);
  e.compressed_size = static_cast<std::uint64_t>(d.csize);
  e.size = static_cast<std::uint64_t>(d.size);
  e.local_header = static_cast<std::uint64_t>(wrap_add(d.offset, base_));
  return e;
}

std::optional<std::string> ZipArchive::read(std::size_t index, std::size_t max_bytes) {
  const ZipEntry e = entry(index);
  if (!e.readable()) return std::nullopt;
  const auto lh = static_cast<std::int64_t>(e.local_header);
  if (!inside(bytes_, lh, kLocHdr) || get32(bytes_, lh) != kLocSig) return std::nullopt;
  const std::int64_t data = lh + kLocHdr + get16(bytes_, lh + 26) + get16(bytes_, lh + 28);
  const auto len = static_cast<std::int64_t>(bytes_.size());
  // Data cut by the end of the file reads short, as the JVM reads it.
  const std::uint64_t available = data < len ? static_cast<std::uint64_t>(len - data) : 0;
  const std::uint64_t stored = std::min(e.compressed_size, available);
  const std::string_view input =
      stored == 0 ? std::string_view{} : bytes_.substr(static_cast<std::size_t>(data), static_cast<std::size_t>(stored));

  if (e.method == 0) {
    const std::uint64_t n = std::min<std::uint64_t>(input.size(), max_bytes);
    if (n > budget_) {
      budget_ = 0;
      return std::nullopt;
    }
    budget_ -= n;
    return std::string(input.substr(0, static_cast<std::size_t>(n)));
  }
  // Never hand zlib more than the budget allows.
  const std::string_view allowed = input.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), budget_)));
  std::uint64_t consumed = 0;
  auto out = inflate_raw(allowed, allowed.size() == input.size(), max_bytes, e.size, consumed);
  budget_ -= std::min(consumed, budget_);
  if (!out && allowed.size() < input.size()) budget_ = 0;  // stopped by the budget
  return out;
}

}  // namespace kestrel
