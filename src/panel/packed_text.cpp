// Deflating and inflating the report texts the SQLite store keeps packed,
// and the request bodies checkers send deflated. Both are whole in memory,
// so they go to libdeflate, which reads and writes the same zlib streams as
// zlib several times faster (its Adler-32 alone is over ten times faster),
// on the thread that answers the player, at every submission.
#include "panel/packed_text.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <libdeflate.h>

namespace kestrel {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Room a thread keeps from one text to the next: a buffer made afresh for
// each would be cleared and faulted in page by page. Room past kKeptRoom is
// given back after use.
constexpr std::size_t kKeptRoom = 1u << 20;

void trim(std::string& room) {
  if (room.size() > kKeptRoom) std::string().swap(room);
}

}  // namespace

std::string pack_text(std::string_view text) {
  // Level 1: the texts are repetitive enough that the fastest level keeps
  // nearly all of the gain, and it runs on the thread that answers the
  // player, for every report. A compressor holds its tables; each thread
  // keeps one.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
  if (compressor == nullptr) return {};
  thread_local std::string room;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), text.size());
  if (room.size() < bound) room.resize(bound);
  const std::size_t n = libdeflate_zlib_compress(compressor.get(), text.data(), text.size(), room.data(), bound);
  std::string out(room.data(), n);
  trim(room);
  return out;
}

std::optional<std::string> unpack_text(std::string_view packed, std::size_t most_bytes, bool* too_long) {
  if (too_long != nullptr) *too_long = false;
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
  if (decompressor == nullptr) return std::nullopt;
  thread_local std::string room;
  // One byte of room past the bound: a stream that fills it is too long.
  const std::size_t room_limit = most_bytes < SIZE_MAX ? most_bytes + 1 : most_bytes;
  // First the room the thread has, at least four times the packed size;
  // when the text does not fit, inflated again into four times as much, up
  // to the bound: at most a few times the work of the one pass that fits.
  std::size_t size = std::min(room_limit, std::max({room.size(), packed.size() * 4, std::size_t{65536}}));
  std::optional<std::string> text;
  for (;;) {
    if (room.size() < size) room.resize(size);
    std::size_t in = 0;
    std::size_t out = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(decompressor.get(), packed.data(), packed.size(), room.data(), size, &in, &out);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (in != packed.size()) break;  // bytes after the stream's end
      if (out > most_bytes) {
        if (too_long != nullptr) *too_long = true;
        break;
      }
      text.emplace(room.data(), out);
      break;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    if (size >= room_limit) {
      if (too_long != nullptr) *too_long = true;
      break;
    }
    size = size > room_limit / 4 ? room_limit : size * 4;  // no overflow past room_limit
  }
  trim(room);
  return text;
}

}  // namespace kestrel
