// ZIP, DLL and text analysis on files the tests write.
#include "analyze/content_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;
using test::deflated;
using test::stored;

std::vector<std::string> described(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + " | " + h.match_type + " | " + h.description);
  return out;
}

TEST(ZipAnalysis, PackedJarsAndClassesAreJudged) {
  test::TempDir dir;
  const std::string inner_jar = test::build_zip({deflated("net/wurstclient/Main.class", "x")});
  const fs::path pack = dir / "pack.zip";
  test::write_file(pack, test::build_zip({
                             stored("readme.txt", "AutoAttack"),
                             stored("mods/wurst.jar", inner_jar),
                             deflated("loose\\Aim.class", "\xCA\xFE\xBA\xBE AutoAttack AutoAttack"),
                         }));
  std::vector<ScanHit> hits;
  EXPECT_TRUE(analyze_zip_file(pack, hits));
  const std::string p = platform::path_to_utf8(pack);
  std::vector<std::string> found;
  for (const ScanHit& h : hits) found.push_back(h.path + " | " + h.threat_name + " | " + h.match_type);
  EXPECT_EQ(found, (std::vector<std::string>{
                       p + "!mods/wurst.jar | Wurst Client | Имя файла",
                       p + "!mods/wurst.jar | Wurst Client | Содержимое JAR",  // the stored inner JAR's names
                       p + "!loose/Aim.class | AutoAttack | Содержимое JAR",
                       p + "!loose/Aim.class | AutoAttack | Подозрения",
                   }));
  EXPECT_EQ(hits.back().description, "Auto Attack в bytecode (x2)");
}

TEST(ZipAnalysis, ArchivesThatHoldNothingToJudge) {
  test::TempDir dir;
  test::write_file(dir / "photos.zip", test::build_zip({stored("a.txt", "AutoAttack"), stored("b.png", "wurst")}));
  std::vector<ScanHit> hits;
  EXPECT_TRUE(analyze_zip_file(dir / "photos.zip", hits));
  EXPECT_TRUE(hits.empty()) << testing::PrintToString(described(hits));

  // A RAR file is never opened; its own name is still judged.
  test::write_file(dir / "wurst.rar", "Rar!\x1a\x07\x00 not a zip");
  EXPECT_FALSE(analyze_zip_file(dir / "wurst.rar", hits));
  EXPECT_EQ(described(hits), std::vector<std::string>{"Wurst Client | Имя файла | Чит-клиент Wurst"});
}

TEST(ZipAnalysis, OverlappingEntriesStayBounded) {
  // 3000 ".class" entries on one block that inflates to 16 MiB: reading
  // each would inflate 1.5 GB; past the cap on examined bytes the rest are
  // judged by name only.
  test::TempDir dir;
  test::write_file(dir / "bomb.zip", test::overlap_bomb(3000, "wurst", ".class", 16 << 20));
  std::vector<ScanHit> hits;
  EXPECT_TRUE(analyze_zip_file(dir / "bomb.zip", hits));
  EXPECT_EQ(hits.size(), 3000u);  // each name matches "wurst"
}

TEST(DllAnalysis, MarkersConfirmedBySize) {
  struct Case {
    const char* name;
    std::size_t size_kb;
    std::size_t marker_at;
    const char* marker;
    std::vector<std::string> found;
  };
  const Case kCases[] = {
      {"vertclient at 1560 KiB", 1560, 1000, "VertClient", {"Vert Client | DLL | Vert/Vertzah DLL"}},
      {"vertclient at 1600 KiB", 1600, 1000, "vertclient", {}},
      {"at the edge of the 30 KiB", 1504, 10, "vertclient", {"Vert Client | DLL | Vert/Vertzah DLL"}},
      {"beyond the first 4 MiB", 1525 + 4096, 4194304, "11max_align_t", {}},
      {"two rows", 1520, 10, "11max_align_t topkaautobuy",
       {"Hitbox DLL | DLL | 11max_align_t hitbox DLL", "TopkaAutoBuy | DLL | TopkaAutoBuy v2 DLL"}},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size_kb * 1024, 'M');
    bytes.replace(c.marker_at, std::string(c.marker).size(), c.marker);
    test::write_file(dir / "x.dll", bytes);
    std::vector<ScanHit> hits;
    scan_dll_content(dir / "x.dll", hits);
    EXPECT_EQ(described(hits), c.found);
  }
}

TEST(TextAnalysis, FirstMarkerOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case kCases[] = {
      {"monodlc.jar ... public class NightDLC {", {"MonoDLC | Текст | Класс NightDLC"}},
      {"Добро пожаловать в MonoDLC", {}},
      {"добро пожаловать в MonoDLC", {"MonoDLC | Текст | MonoDLC launcher UI"}},
      {"Добро пожаловать в MonoDLC, monodlc.jar", {"MonoDLC | Текст | MonoDLC.jar launcher"}},
      {"NAME = \"MonoDLC\"", {"MonoDLC | Текст | Constants MonoDLC"}},
      {"file_format = \".mono\"", {"MonoDLC | Текст | Формат конфигов .mono"}},
      {"package monodev.monodlc.client;", {"MonoDLC | Текст | Исходники monodev.monodlc"}},
      {"nothing here", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<ScanHit> hits;
    scan_text_content("notes.txt", c.text, hits);
    EXPECT_EQ(described(hits), c.found);
  }
}

}  // namespace
}  // namespace kestrel
