// Deflated request bodies, read back and made with zlib's own inflate and
// deflate.
#include "support/deflated.h"

#include <zlib.h>

namespace kestrel::test {

// Each pass lets `inflate` fill the 64 KiB buffer and appends what it produced. The loop stops as
// soon as `inflate` returns anything other than `Z_OK`: the end of the stream, an error, or input
// that is used up.
std::optional<std::string> inflate_zlib(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream stops short
  }
  // `Z_STREAM_END` with input left over means bytes follow the stream, and such data is rejected
  // just like a truncated or corrupt stream.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

std::string deflate_zlib(const std::string& text) {
  // `compressBound` is the worst-case output size, so `compress2` cannot run out of room; the
  // string is then cut to the length it actually wrote.
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    // An empty string signals that `compress2` failed.
    return {};
  }
  out.resize(length);
  return out;
}

std::string report_sent(const HttpRequest& request) {
  // The server stores header names lowercased, so the lookup key is lowercase whatever case the
  // client sent.
  const auto coding = request.headers.find("content-encoding");
  if (coding == request.headers.end()) return request.body;
  // Codings other than deflate are not decoded; the placeholder names the coding instead.
  if (coding->second != "deflate") return "<coded as " + coding->second + ">";
  return inflate_zlib(request.body).value_or("<not a zlib stream>");
}

}  // namespace kestrel::test
