// The crafted archives.
#include "support/zip_cases.h"

#include <cstdint>

namespace kestrel::test {
namespace {

std::string class_bytes(const std::string& name, std::size_t repeat) {
  std::string out("\xCA\xFE\xBA\xBE\x00\x00\x00\x3D", 8);
  for (std::size_t i = 0; i < repeat; ++i) out += name + " java/lang/Object <init> ()V Code ";
  return out;
}

std::string pseudo_random(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

constexpr std::size_t kWhole = 1 << 20;

}  // namespace

std::vector<ZipItem> sample_jar_items() {
  return {
      deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: com.example.Main\r\n\r\n"),
      stored("com/", ""),
      deflated("com/example/Main.class", class_bytes("com/example/Main", 40)),
      stored("com/example/Util.class", class_bytes("com/example/Util", 3)),
      stored("fabric.mod.json", R"({"schemaVersion":1,"id":"example","version":"1.0"})"),
      deflated("assets/example/readme.txt", "An example mod.\n"),
  };
}

std::vector<CraftedZip> crafted_archives() {
  const std::vector<ZipItem> items = sample_jar_items();
  std::vector<CraftedZip> out;
  const auto add = [&](const std::string& name, std::string bytes, std::size_t limit = kWhole) {
    out.push_back({name, std::move(bytes), limit});
  };

  const std::string plain = build_zip(items);
  add("plain.jar", plain);

  ZipOptions stub;
  stub.stub = "MZ" + pseudo_random(4094, 7);
  add("stub_prepended.jar", build_zip(items, stub));

  ZipOptions low;
  low.end_count = 1;
  add("count_too_low.jar", build_zip(items, low));
  ZipOptions high;
  high.end_count = 60;
  add("count_too_high.jar", build_zip(items, high));

  for (const std::size_t n : {std::size_t{100}, std::size_t{65000}, std::size_t{70 * 1024}}) {
    ZipOptions trailing;
    trailing.trailer = pseudo_random(n, static_cast<std::uint32_t>(n));
    add("trailing_" + std::to_string(n) + ".jar", build_zip(items, trailing));
  }
  ZipOptions both = stub;
  both.trailer = pseudo_random(300, 3);
  add("stub_and_trailing.jar", build_zip(items, both));

  // Trailing bytes holding an end-record signature whose directory is not
  // there: the JVM passes over it to the real one.
  ZipOptions fake;
  fake.trailer = std::string("PK\x05\x06\0\0\0\0\x03\0\x03\0\x10\0\0\0\x40\0\0\0\0\0", 22) + pseudo_random(200, 9);
  add("fake_end_in_trailer.jar", build_zip(items, fake));

  ZipOptions comment;
  comment.comment = "built by a test";
  add("comment.jar", build_zip(items, comment));
  ZipOptions longest;
  longest.comment = std::string(65535, 'c');
  add("comment_65535.jar", build_zip(items, longest));

  std::vector<ZipItem> bad_crc = items;
  bad_crc[2].crc = 0xDEADBEEF;
  bad_crc[3].crc = 0x12345678;
  add("bad_crc.jar", build_zip(bad_crc));

  std::vector<ZipItem> dup = items;
  dup.push_back(deflated("com/example/Main.class", class_bytes("com/example/Cheat", 5)));
  dup.push_back(stored("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nPremain-Class: com.example.Agent\r\n\r\n"));
  add("duplicate_names.jar", build_zip(dup));

  ZipOptions zip64;
  zip64.zip64 = true;
  add("zip64.jar", build_zip(items, zip64));
  ZipOptions zip64_stub = zip64;
  zip64_stub.stub = "MZ" + pseudo_random(1022, 11);
  add("zip64_stub.jar", build_zip(items, zip64_stub));

  add("overlap_bomb.jar", overlap_bomb(3000, "bomb/", ".class", 16 << 20), 4096);

  add("truncated.jar", plain.substr(0, plain.size() / 2));
  add("truncated_end.jar", plain.substr(0, plain.size() - 5));
  add("garbage.jar", pseudo_random(4096, 1));
  add("empty.jar", "");
  add("end_only.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  std::vector<ZipItem> many;
  many.reserve(25001);
  for (int i = 0; i < 25001; ++i) many.push_back(stored("e/" + std::to_string(i) + ".txt", "x"));
  add("entries_25001.jar", build_zip(many), 16);

  std::vector<ZipItem> odd = items;
  odd.push_back(deflated("../evil.class", class_bytes("evil", 2)));
  odd.push_back(deflated("..\\..\\win\\Evil.class", class_bytes("Evil", 2)));
  odd.push_back(deflated("Com\\Foo\\Bar.CLASS", class_bytes("Bar", 2)));
  odd.push_back(deflated("/abs/Root.class", class_bytes("Root", 2)));
  odd.push_back(deflated("./dot.class", class_bytes("dot", 2)));
  odd.push_back(deflated("META-INF/Manifest.MF", "Manifest-Version: 1.0\r\n\r\n"));
  ZipItem cyrillic = deflated("\xD0\x9A\xD0\xBB\xD0\xB0\xD1\x81\xD1\x81.class", class_bytes("k", 2));
  cyrillic.flags = 0x0800;
  odd.push_back(cyrillic);
  add("odd_names.jar", build_zip(odd));

  std::vector<ZipItem> encrypted = items;
  encrypted[2].flags = 1;
  add("encrypted.jar", build_zip(encrypted));
  std::vector<ZipItem> unknown = items;
  unknown[2].method = 12;
  add("unknown_method.jar", build_zip(unknown));
  std::vector<ZipItem> bad_name = items;
  bad_name.push_back(deflated("bad\xFF\xFEname.class", class_bytes("bad", 2)));
  add("non_utf8_name.jar", build_zip(bad_name));

  // A stored entry whose stated size runs past the end of the file: the JVM
  // reads it up to the end of the file.
  std::vector<ZipItem> overlong = items;
  overlong[3].compressed_size = 1 << 20;
  add("stored_overlong.jar", build_zip(overlong));
  // A deflated entry whose stated size cuts its stream short.
  std::vector<ZipItem> cut = items;
  cut[2].compressed_size = 20;
  add("deflate_cut.jar", build_zip(cut));
  std::vector<ZipItem> corrupt = items;
  corrupt[2].data = pseudo_random(3000, 5);
  corrupt[2].deflate = false;
  corrupt[2].method = 8;  // stored bytes declared as deflated
  add("deflate_corrupt.jar", build_zip(corrupt));

  // The local header's extra field differs from the directory's: the data
  // starts where the local header says.
  std::vector<ZipItem> local_extra = items;
  local_extra[2].local_extra = std::string("\xCA\xFE\x04\x00" "abcd", 8);
  local_extra[3].local_extra = std::string(300, '\0');
  add("local_extra.jar", build_zip(local_extra));
  // A deflated entry whose last byte is left out: the zero byte the JVM
  // offers when the data runs out completes the stream.
  std::vector<ZipItem> zero_byte = items;
  zero_byte[5].raw_data = std::string("\x4b\x04\x00", 3);  // "a" with fixed codes
  zero_byte[5].data = "a";
  zero_byte[5].compressed_size = 2;
  add("deflate_completed_by_zero.jar", build_zip(zero_byte));
  std::vector<ZipItem> empty_deflate = items;
  empty_deflate[5].compressed_size = 0;
  add("deflate_no_data.jar", build_zip(empty_deflate));

  // A ZIP64 end record whose directory size disagrees with the plain end
  // record: the JVM keeps the plain record.
  ZipOptions skew;
  skew.zip64_record_skew = 7;
  add("zip64_disagrees.jar", build_zip(items, skew));
  ZipOptions agree;
  agree.zip64_record_skew = 0;
  add("zip64_agrees.jar", build_zip(items, agree));

  // The comment length runs past the end of the file while the directory
  // checks out: the JVM fails on reading the comment.
  ZipOptions overlong_comment;
  overlong_comment.comment = "short";
  overlong_comment.comment_length = 100;
  add("comment_overlong.jar", build_zip(items, overlong_comment));
  ZipOptions short_comment;
  short_comment.comment = std::string(100, 'c');
  short_comment.comment_length = 10;
  add("comment_short.jar", build_zip(items, short_comment));

  // Two archives back to back: the JVM reads the second, its offsets taken
  // from where its own directory says it starts.
  std::vector<ZipItem> other = {deflated("other/Second.class", class_bytes("other/Second", 4))};
  add("concatenated.jar", plain + build_zip(other));
  // Junk between the directory and the end record, counted in its size.
  {
    std::string junk = plain;
    const std::size_t end = junk.rfind(std::string("PK\x05\x06", 4));
    junk.insert(end, "0123456789");
    const std::uint32_t cen_size = static_cast<std::uint8_t>(junk[end + 10 + 12]) |
                                   (static_cast<std::uint8_t>(junk[end + 10 + 13]) << 8);
    junk[end + 10 + 12] = static_cast<char>((cen_size + 10) & 0xFF);
    junk[end + 10 + 13] = static_cast<char>((cen_size + 10) >> 8);
    add("directory_slack.jar", junk);
  }

  return out;
}

}  // namespace kestrel::test
