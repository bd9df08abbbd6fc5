// Deflating and inflating the report texts the SQLite store keeps packed.
#include "panel/packed_text.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <zlib.h>

namespace kestrel {
namespace {

// Large texts go to zlib in pieces, since its counters are 32 bits wide.
constexpr std::size_t kPiece = 1u << 30;

// Deflate streams kept for the next text: each holds a few hundred
// kilobytes of tables, which would otherwise be allocated, cleared and
// given back for every report.
class DeflaterPool {
 public:
  ~DeflaterPool() {
    for (z_stream* z : idle_) {
      deflateEnd(z);
      delete z;
    }
  }

  // A stream ready for a new text; null when zlib cannot make one.
  z_stream* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        z_stream* z = idle_.back();
        idle_.pop_back();
        return z;
      }
    }
    auto* z = new z_stream{};
    // Level 1: the texts are repetitive enough that the fastest level keeps
    // nearly all of the gain, and it runs on the thread that answers the
    // player, for every report.
    if (deflateInit(z, 1) != Z_OK) {
      delete z;
      return nullptr;
    }
    return z;
  }

  void give_back(z_stream* z) {
    if (deflateReset(z) == Z_OK) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < kKept) {
        idle_.push_back(z);
        return;
      }
    }
    deflateEnd(z);
    delete z;
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::mutex mutex_;
  std::vector<z_stream*> idle_;
};

DeflaterPool& deflaters() {
  static DeflaterPool pool;
  return pool;
}

}  // namespace

std::string pack_text(std::string_view text) {
  // The stream goes back to the pool however this ends; it is reset there.
  const std::unique_ptr<z_stream, void (*)(z_stream*)> z(deflaters().take(),
                                                         [](z_stream* s) { if (s != nullptr) deflaters().give_back(s); });
  if (z == nullptr) return {};
  // Room for an eighth of the text, grown as needed: most texts take less.
  std::string out(std::min(text.size(), kPiece) / 8 + 1024, '\0');
  std::size_t read = 0;
  std::size_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z->avail_in == 0 && read < text.size()) {
      const std::size_t n = std::min(text.size() - read, kPiece);
      z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + read));
      z->avail_in = static_cast<uInt>(n);
      read += n;
    }
    if (written == out.size()) out.resize(out.size() * 2);
    const std::size_t room = std::min(out.size() - written, kPiece);
    z->next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z->avail_out = static_cast<uInt>(room);
    rc = deflate(z.get(), read == text.size() ? Z_FINISH : Z_NO_FLUSH);
    written += room - z->avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return {};
  }
  out.resize(written);
  return out;
}

std::optional<std::string> unpack_text(std::string_view packed, std::size_t most_bytes, bool* too_long) {
  if (too_long != nullptr) *too_long = false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  // Inflated into room this thread keeps from one text to the next: a
  // string grown afresh for each would be cleared, copied and faulted in
  // page by page at every doubling. Room past kKeptRoom is given back.
  constexpr std::size_t kKeptRoom = 1u << 20;
  thread_local std::string room;
  // One byte of room past the bound: a stream that fills it is too long,
  // one that ends within the bound is seen to end.
  const std::size_t room_limit = most_bytes < SIZE_MAX ? most_bytes + 1 : most_bytes;
  if (room.size() < std::min(room_limit, std::max<std::size_t>(packed.size() * 4, 65536))) {
    room.resize(std::min(room_limit, std::max<std::size_t>(packed.size() * 4, 65536)));
  }
  std::size_t usable = std::min(room.size(), room_limit);
  std::size_t read = 0;
  std::size_t written = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && read < packed.size()) {
      const std::size_t n = std::min(packed.size() - read, kPiece);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + read));
      z.avail_in = static_cast<uInt>(n);
      read += n;
    }
    if (written == usable) {
      if (usable >= room_limit) break;  // more than the text may hold
      if (room.size() < room_limit) room.resize(std::min(room_limit, room.size() * 2));
      usable = std::min(room.size(), room_limit);
    }
    const std::size_t space = std::min(usable - written, kPiece);
    z.next_out = reinterpret_cast<Bytef*>(room.data() + written);
    z.avail_out = static_cast<uInt>(space);
    rc = inflate(&z, Z_NO_FLUSH);
    written += space - z.avail_out;
    // Z_BUF_ERROR with input left means the output was full; with none
    // left, the stream was cut off.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && read == packed.size()) break;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && read == packed.size() && written <= most_bytes;
  inflateEnd(&z);
  std::optional<std::string> text;
  if (whole) {
    text.emplace(room.data(), written);
  } else if (too_long != nullptr) {
    *too_long = written > most_bytes;
  }
  if (room.size() > kKeptRoom) std::string().swap(room);
  return text;
}

}  // namespace kestrel
