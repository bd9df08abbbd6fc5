// Report texts kept deflated in the panel's SQLite file.
//
// A report's findings run to hundreds of kilobytes of JSON that repeats the
// same member names, cheat names and folders from finding to finding; every
// byte stored is written twice (to the write-ahead log, then into the file)
// and waited for on the disk before the player's report is acknowledged.
// Deflated at the fastest level they take about a tenth of that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// text as one zlib stream (header, deflated data, Adler-32 of the text).
std::string pack_text(std::string_view text);

// The text of a zlib stream made by pack_text (or by any zlib deflater:
// earlier versions of the panel, checkers sending a body deflated);
// none when the bytes are not one whole, intact stream (a checksum or
// length that does not match, bytes cut off or after its end) or would
// inflate past most_bytes. too_long, when given, tells the last apart.
std::optional<std::string> unpack_text(std::string_view packed, std::size_t most_bytes, bool* too_long = nullptr);

}  // namespace kestrel
