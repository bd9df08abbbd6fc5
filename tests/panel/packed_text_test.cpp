// Deflated report texts: what goes in comes back byte for byte, and bytes
// that are not one intact stream come back as none, never as a crash or a
// wrong text.
#include "panel/packed_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

std::string findings(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"threat_name":"Wurst","level":"critical","path":"C:\\Users\\Игорь\\mods\\cheat)" + std::to_string(i) +
           R"(.jar","description":"Чит-клиент: найдены классы модулей","ban_days":30})";
  }
  return out + "]";
}

std::string random_bytes(std::size_t n) {
  std::mt19937 random(11);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

TEST(PackedText, ComesBackByteForByte) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"an empty array", "[]"},
      {"800 findings", findings(800)},
      {"bytes that do not compress, NUL included", random_bytes(300000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string packed = pack_text(c.text);
    ASSERT_FALSE(packed.empty());
    const auto back = unpack_text(packed, c.text.size() + 1);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.text);
  }
  // The findings repeat themselves from one to the next: the point of packing.
  EXPECT_LT(pack_text(findings(800)).size() * 10, findings(800).size());
}

TEST(PackedText, DamagedStreamsAreRefused) {
  const std::string text = findings(200);
  const std::string packed = pack_text(text);
  ASSERT_GT(packed.size(), 64u);
  std::string flipped_data = packed;
  flipped_data[packed.size() / 2] ^= 0x55;
  std::string flipped_checksum = packed;
  flipped_checksum[packed.size() - 1] ^= 0x01;
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t most_bytes;
    bool too_long;
  };
  const Case kCases[] = {
      {"no bytes", "", text.size(), false},
      {"not a zlib stream", text.substr(0, 100), text.size(), false},
      {"the header alone", packed.substr(0, 2), text.size(), false},
      {"cut off in the middle", packed.substr(0, packed.size() / 2), text.size(), false},
      {"without its checksum", packed.substr(0, packed.size() - 4), text.size(), false},
      {"a byte of the data changed", flipped_data, text.size(), false},
      {"a byte of the checksum changed", flipped_checksum, text.size(), false},
      {"bytes after its end", packed + "x", text.size(), false},
      {"two streams", packed + packed, text.size() * 2, false},
      {"inflates past the bound", packed, text.size() - 1, true},
      {"inflates far past a small bound", packed, 10, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bool too_long = !c.too_long;
    EXPECT_FALSE(unpack_text(c.bytes, c.most_bytes, &too_long).has_value());
    EXPECT_EQ(too_long, c.too_long);
  }
  EXPECT_EQ(unpack_text(packed, text.size()), text);  // exactly at the bound
}

// Texts are inflated into room the thread keeps: texts of every size, one
// after another, each come back whole and within their own bound.
TEST(PackedText, LargeAndSmallTextsInTurn) {
  const std::string sizes[] = {random_bytes(3u << 20), findings(5), random_bytes(200000), "", findings(800),
                               random_bytes(70000)};
  for (const std::string& text : sizes) {
    SCOPED_TRACE(text.size());
    const std::string packed = pack_text(text);
    EXPECT_EQ(unpack_text(packed, text.size()), text);
    bool too_long = false;
    if (!text.empty()) {
      EXPECT_FALSE(unpack_text(packed, text.size() - 1, &too_long).has_value());
      EXPECT_TRUE(too_long);
    }
  }
}

}  // namespace
}  // namespace kestrel
