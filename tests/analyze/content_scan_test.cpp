// ZIP, DLL and text analysis on files the tests write.
#include "analyze/content_scan.h"

#include <algorithm>
#include <set>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/jar_detectors.h"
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
                       // The inner JAR opened and judged whole.
                       p + "!mods/wurst.jar | Wurst Client | Имя файла",
                       p + "!mods/wurst.jar | Wurst Client | Содержимое JAR",
                   }));
  EXPECT_EQ(hits[3].description, "Auto Attack в bytecode (x2)");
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

// Archives packed in archives are opened and judged as JARs, whatever the
// packed file is called, down to "outer!mid!inner".
TEST(ZipAnalysis, ArchivesInsideArchives) {
  const std::string cheat = test::build_zip({deflated("thunder/hack/Main.class", "\xCA\xFE\xBA\xBE thunder/hack/Main")});
  const auto wrap = [](const std::string& name, const std::string& bytes, bool deflate) {
    return test::build_zip({stored("readme.txt", "hello"), deflate ? deflated(name, bytes) : stored(name, bytes)});
  };
  struct Case {
    const char* name;
    std::string zip;
    const char* found_below;  // the inner path judged "ThunderHack | Содержимое JAR"; "" none
  };
  const Case kCases[] = {
      {"a renamed JAR in a ZIP", wrap("stuff/readme-tool.jar", cheat, true), "!stuff/readme-tool.jar"},
      {"stored", wrap("a.jar", cheat, false), "!a.jar"},
      {"a JAR in a JAR in a ZIP", wrap("mid.jar", wrap("inner.jar", cheat, true), true), "!mid.jar!inner.jar"},
      {"a mod's bundled JAR in a ZIP",
       wrap("mods/fabric-thing.jar",
            test::build_zip({stored("fabric.mod.json", "{}"), deflated("META-INF/jars/helper.jar", cheat)}), true),
       "!mods/fabric-thing.jar!META-INF/jars/helper.jar"},
      {"a ZIP in a ZIP in a ZIP", wrap("a.zip", wrap("b.zip", cheat, true), true), "!a.zip!b.zip"},
      {"depth 4 is not opened", wrap("a.zip", wrap("b.zip", wrap("c.jar", cheat, true), true), true), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path pack = dir / "pack.zip";
    test::write_file(pack, c.zip);
    std::vector<ScanHit> hits;
    EXPECT_TRUE(analyze_zip_file(pack, hits));
    std::set<std::string> found;  // the matcher and a content rule may both name it
    for (const ScanHit& h : hits) {
      if (h.threat_name == "ThunderHack" && h.match_type == "Содержимое JAR") found.insert(h.path);
    }
    if (*c.found_below == '\0') {
      EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
    } else {
      EXPECT_EQ(found, std::set<std::string>{platform::path_to_utf8(pack) + c.found_below});
    }
  }
}

// A JAR found by the walk opens its bundled JARs too.
TEST(ZipAnalysis, BundledJarsOfAJar) {
  test::TempDir dir;
  const std::string cheat = test::build_zip({deflated("thunder/hack/Main.class", "\xCA\xFE\xBA\xBE thunder/hack/Main")});
  const fs::path mod = dir / "mods" / "better-chat.jar";
  test::write_file(mod, test::build_zip({stored("fabric.mod.json", "{\"id\":\"betterchat\"}"),
                                         deflated("META-INF/jarjar/chat-lib.jar", cheat)}));
  std::vector<ScanHit> hits;
  EXPECT_TRUE(analyze_jar_file(mod, hits));
  const std::string inner = platform::path_to_utf8(mod) + "!META-INF/jarjar/chat-lib.jar";
  EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const ScanHit& h) {
    return h.path == inner && h.threat_name == "ThunderHack";
  })) << testing::PrintToString(described(hits));
  for (const ScanHit& h : hits) EXPECT_EQ(h.path, inner);  // the outer JAR itself is clean
}

// Inner archives whose entries all point at one compressed block: every
// level's reads stay within the outer archive's budget.
TEST(ZipAnalysis, NestedOverlapBombStaysBounded) {
  test::TempDir dir;
  // 2000 JARs on one block of 16 MiB inside a JAR inside a ZIP: reading
  // each whole would inflate 32 GB.
  const std::string bomb = test::overlap_bomb(2000, "lib/", ".jar", 16 << 20);
  const fs::path pack = dir / "pack.zip";
  test::write_file(pack, test::build_zip({deflated("mods/mid.jar", test::build_zip({stored("inner.jar", bomb)}))}));
  std::vector<ScanHit> hits;
  EXPECT_TRUE(analyze_zip_file(pack, hits));
  EXPECT_TRUE(hits.empty()) << testing::PrintToString(described(hits));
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
