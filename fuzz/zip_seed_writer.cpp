// Writes the crafted test archives into a folder as the fuzzer's seed
// corpus of zip_reader_fuzz (those above 128 KiB are left out: they only
// repeat a structure).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/zip_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip_seed_writer <folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int written = 0;
  for (const auto& a : kestrel::test::crafted_archives()) {
    if (a.bytes.size() > 128 * 1024) continue;
    std::ofstream(dir / a.name, std::ios::binary).write(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
    ++written;
  }
  std::printf("%d seed archives in %s\n", written, dir.c_str());
  return 0;
}
