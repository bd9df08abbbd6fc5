// ZIP archives for tests, written field by field.
#include "support/zip_builder.h"

#include <stdexcept>

#include <zlib.h>

namespace kestrel::test {
namespace {

// Every ZIP field is little-endian: put16(out, 0x1234) appends 0x34 then 0x12, and any bits above
// 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// zlib's CRC-32 started from 0, taken over the uncompressed bytes; an empty string gives 0.
std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// What one entry states in both its local header and its directory record; offset is where its
// local header starts, counted from the body, before any stub.
struct Header {
  std::string name;
  std::uint16_t flags;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t csize;
  std::uint64_t size;
  std::uint64_t offset;
};

// With zip64 both 32-bit sizes read 0xFFFFFFFF and the real ones follow in a ZIP64 extra field,
// tag 1 with 16 bytes of data, 20 bytes in all, placed ahead of the caller's extra; the version
// needed is then 45, else 20.
void local_header(std::string& out, const Header& h, bool zip64, const std::string& extra = {}) {
  put32(out, 0x04034b50);
  put16(out, zip64 ? 45 : 20);
  put16(out, h.flags);
  put16(out, h.method);
  put32(out, 0);  // time, date
  put32(out, h.crc);
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.csize));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.size));
  put16(out, static_cast<std::uint32_t>(h.name.size()));
  put16(out, static_cast<std::uint32_t>((zip64 ? 20 : 0) + extra.size()));
  out += h.name;
  if (zip64) {
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, h.size);
    put64(out, h.csize);
  }
  out += extra;
}

// The directory's ZIP64 field adds the local header offset: 24 bytes of data, 28 with its tag and
// length. The caller's local extra does not appear here.
void central_header(std::string& out, const Header& h, bool zip64) {
  put32(out, 0x02014b50);
  put16(out, zip64 ? 45 : 20);
  put16(out, zip64 ? 45 : 20);
  put16(out, h.flags);
  put16(out, h.method);
  put32(out, 0);
  put32(out, h.crc);
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.csize));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.size));
  put16(out, static_cast<std::uint32_t>(h.name.size()));
  put16(out, zip64 ? 28 : 0);
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.offset));
  out += h.name;
  if (zip64) {
    put16(out, 0x0001);
    put16(out, 24);
    put64(out, h.size);
    put64(out, h.csize);
    put64(out, h.offset);
  }
}

// The central directory follows the local entries. With zip64 or any skew set, a ZIP64 end record
// and a locator pointing at it come before the plain end record; only the ZIP64 record states the
// skewed size. The stub is prepended last, so no stated offset counts it.
std::string finish(std::string body, const std::vector<Header>& headers, const ZipOptions& options) {
  const std::uint64_t cen_offset = body.size();
  for (const Header& h : headers) central_header(body, h, options.zip64);
  const std::uint64_t cen_size = body.size() - cen_offset;
  // end_count changes only the stated count, not the records written; the plain record keeps its
  // low 16 bits.
  const std::uint64_t count = options.end_count ? *options.end_count : headers.size();
  if (options.zip64 || options.zip64_record_skew) {
    const std::uint64_t end64 = body.size();
    put32(body, 0x06064b50);
    put64(body, 44);
    put16(body, 45);
    put16(body, 45);
    put32(body, 0);
    put32(body, 0);
    put64(body, count);
    put64(body, count);
    put64(body, cen_size + static_cast<std::uint64_t>(options.zip64_record_skew.value_or(0)));
    put64(body, cen_offset);
    put32(body, 0x07064b50);
    put32(body, 0);
    put64(body, end64);
    put32(body, 1);
  }
  put32(body, 0x06054b50);
  put16(body, 0);
  put16(body, 0);
  put16(body, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(count & 0xFFFF));
  put16(body, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(count & 0xFFFF));
  put32(body, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cen_size));
  put32(body, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cen_offset));
  put16(body, options.comment_length.value_or(static_cast<std::uint16_t>(options.comment.size())));
  body += options.comment;
  return options.stub + body + options.trailer;
}

}  // namespace

// Negative window bits give a raw stream without zlib's header or checksum. The output buffer is
// deflateBound long, so one Z_FINISH call must end the stream; any other result throws after
// deflateEnd has freed the stream.
std::string deflate_raw(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

ZipItem deflated(std::string name, std::string data) {
  ZipItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  return item;
}

ZipItem stored(std::string name, std::string data) {
  ZipItem item = deflated(std::move(name), std::move(data));
  item.deflate = false;
  return item;
}

// Each local header is followed at once by its data, in item order. The uncompressed size comes
// from data even when raw_data replaces the bytes written, and so does the CRC unless crc is set.
std::string build_zip(const std::vector<ZipItem>& items, const ZipOptions& options) {
  std::string body;
  std::vector<Header> headers;
  headers.reserve(items.size());
  for (const ZipItem& item : items) {
    // raw_data, when not empty, is written in place of data; otherwise data goes in deflated or as
    // it is.
    const std::string stored =
        !item.raw_data.empty() ? item.raw_data : item.deflate ? deflate_raw(item.data) : item.data;
    Header h{item.name,
             item.flags,
             item.method.value_or(item.deflate ? 8 : 0),
             item.crc.value_or(crc_of(item.data)),
             item.compressed_size.value_or(stored.size()),
             item.data.size(),
             body.size()};
    local_header(body, h, options.zip64, item.local_extra);
    body += stored;
    headers.push_back(std::move(h));
  }
  return finish(std::move(body), headers, options);
}

// count 3 with bomb/ and .class names bomb/0.class to bomb/2.class. A run of zero bytes deflates
// to a stream much smaller than inflated.
std::string overlap_bomb(std::size_t count, const std::string& prefix, const std::string& suffix,
                         std::size_t inflated) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + suffix);
  return overlap_bomb_over(names, deflate_raw(std::string(inflated, '\0')), inflated);
}

std::string overlap_bomb_over(const std::vector<std::string>& names, const std::string& data,
                              std::size_t inflated) {
  // A single local header named x at offset 0, stating CRC 0; every directory record copies it
  // with only its name changed, so all of them point at the same bytes.
  Header shared{"x", 0, 8, 0, data.size(), inflated, 0};
  std::string body;
  local_header(body, shared, false);
  body += data;
  std::vector<Header> headers;
  headers.reserve(names.size());
  for (const std::string& name : names) {
    Header h = shared;
    h.name = name;
    headers.push_back(std::move(h));
  }
  return finish(std::move(body), headers, ZipOptions{});
}

}  // namespace kestrel::test
