// The file walk's benchmark helper.
//
//   kestrel_walk_bench generate <home> <files> <jars>
//       writes a profile under <home>: about <files> files over the folders a
//       scan walks (mods, config, versions, libraries, logs, Downloads,
//       Desktop, Documents, with subfolders), <jars> of them JARs of 50 KiB
//       to 5 MiB (log-uniform sizes) with class, JSON and text entries;
//       prints the JAR paths, one per line, to standard output.
//   kestrel_walk_bench inflate <jar>...
//       reads every entry of every JAR whole with the archive reader and
//       prints "<bytes inflated> <seconds>".
//   kestrel_walk_bench walk <home>
//       runs the file walk alone (a deep scan's roots under <home>, the
//       workers the machine gets) and prints "<files checked> <seconds>".
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analyze/jar_reader.h"
#include "analyze/zip_reader.h"
#include "scan/file_walk.h"
#include "scan/locations.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {
namespace fs = std::filesystem;
using kestrel::test::ZipItem;

class Generator {
 public:
  explicit Generator(fs::path home) : home_(std::move(home)), rng_(20261213) {}

  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Class-like bytes: a constant-pool of identifiers and some noise, which
  // deflates about as well as real classes (2 to 3 times).
  std::string class_bytes(std::size_t size) {
    static const char* const kWords[] = {"net/minecraft/client", "render", "Entity", "getBoundingBox",
                                         "java/lang/Object", "<init>", "()V", "Lnet/minecraft/world/World;",
                                         "tick", "onUpdate", "mixin", "inject", "RETURN", "Code", "LineNumberTable"};
    std::string out("\xCA\xFE\xBA\xBE\x00\x00\x00\x3D", 8);
    while (out.size() < size) {
      if (between(0, 3) == 0) {
        for (int i = 0; i < 24; ++i) out += static_cast<char>(between(0, 255));
      } else {
        out += kWords[between(0, static_cast<int>(std::size(kWords)) - 1)];
        out += static_cast<char>(between(1, 12));
      }
    }
    out.resize(size);
    return out;
  }

  std::string jar(std::size_t target) {
    std::vector<ZipItem> items;
    items.push_back(kestrel::test::deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"));
    items.push_back(kestrel::test::stored("fabric.mod.json", "{\"schemaVersion\":1,\"id\":\"mod" +
                                                                std::to_string(between(0, 1 << 30)) + "\"}"));
    std::size_t raw = 0;
    int n = 0;
    while (raw < target * 5 / 2) {
      const std::size_t size = static_cast<std::size_t>(between(800, 24000));
      items.push_back(kestrel::test::deflated("com/example/pkg" + std::to_string(n / 50) + "/C" + std::to_string(n) +
                                                  ".class",
                                              class_bytes(size)));
      raw += size;
      ++n;
    }
    return kestrel::test::build_zip(items);
  }

  void file(const fs::path& rel, std::size_t size) {
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; i += 61) bytes[i] = static_cast<char>('a' + between(0, 25));
    kestrel::test::write_file(home_ / rel, bytes);
  }

  void run(int files, int jars) {
    struct Folder {
      const char* path;
      int share;  // per mille of the files
      const char* const* names;
    };
    static const char* const kConfig[] = {".json", ".toml", ".cfg", ".txt", ".properties"};
    static const char* const kLogs[] = {".log", ".log.gz", ".txt"};
    static const char* const kDocs[] = {".docx", ".pdf", ".txt", ".png", ".jpg", ".xlsx", ".mp3"};
    static const char* const kLibs[] = {".jar.sha1", ".pom", ".json", ".dat"};
    const Folder kFolders[] = {
        {"AppData/Roaming/.minecraft/config", 120, kConfig},
        {"AppData/Roaming/.minecraft/logs", 40, kLogs},
        {"AppData/Roaming/.minecraft/versions", 60, kLibs},
        {"AppData/Roaming/.minecraft/libraries", 260, kLibs},
        {"Downloads", 120, kDocs},
        {"Desktop", 60, kDocs},
        {"Documents", 340, kDocs},
    };
    int written = 0;
    for (const Folder& f : kFolders) {
      const int count = files * f.share / 1000;
      for (int i = 0; i < count; ++i) {
        const int sub = i / 200;
        const fs::path rel = fs::path(f.path) / ("group" + std::to_string(sub % 13)) / ("part" + std::to_string(sub)) /
                             ("file" + std::to_string(i) + f.names[between(0, 2)]);
        file(rel, static_cast<std::size_t>(between(0, 4000)));
        ++written;
      }
    }
    const char* const kJarHomes[] = {"AppData/Roaming/.minecraft/mods", "AppData/Roaming/.minecraft/versions/1.20.1",
                                     "AppData/Roaming/.minecraft/libraries/org/lib", "Downloads"};
    for (int i = 0; i < jars; ++i) {
      const double log_size = std::log(50.0 * 1024) + (std::log(5.0 * 1024 * 1024) - std::log(50.0 * 1024)) *
                                                           std::uniform_real_distribution<double>(0, 1)(rng_);
      const fs::path rel = fs::path(kJarHomes[i % 4]) / ("mod-" + std::to_string(i) + ".jar");
      kestrel::test::write_file(home_ / rel, jar(static_cast<std::size_t>(std::exp(log_size))));
      std::printf("%s\n", (home_ / rel).c_str());
    }
    std::fprintf(stderr, "generated %d files and %d JARs under %s\n", written + jars, jars, home_.c_str());
  }

 private:
  fs::path home_;
  std::mt19937 rng_;
};

int inflate(int argc, char** argv) {
  std::uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 2; i < argc; ++i) {
    const auto bytes = kestrel::read_archive_file(argv[i], 1ull << 32);
    if (!bytes) continue;
    auto archive = kestrel::ZipArchive::open(*bytes);
    if (!archive) continue;
    for (std::size_t e = 0; e < archive->size(); ++e) {
      if (const auto contents = archive->read(e, SIZE_MAX)) total += contents->size();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(total), seconds);
  return 0;
}

// The walk only, without the engine's other phases.
int walk(const char* home) {
  ::setenv("HOME", home, 1);
  kestrel::ScanOptions options;
  options.deep_scan = true;
  const std::vector<kestrel::ScanLocation> locations = kestrel::get_scan_locations(true);
  std::vector<kestrel::ScanHit> hits;
  std::int32_t files = 0;
  const auto start = std::chrono::steady_clock::now();
  kestrel::scan_files_parallel(locations, options, hits, files);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d %.3f\n", static_cast<int>(files), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "generate" && argc == 5) {
    Generator(argv[2]).run(std::atoi(argv[3]), std::atoi(argv[4]));
    return 0;
  }
  if (command == "inflate") return inflate(argc, argv);
  if (command == "walk" && argc == 3) return walk(argv[2]);
  std::fprintf(stderr, "usage: kestrel_walk_bench generate <home> <files> <jars> | inflate <jar>... | walk <home>\n");
  return 2;
}
