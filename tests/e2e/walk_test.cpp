// The file walk end to end on both targets: a fixture profile with cheat
// JARs, an archive, a DLL, a text file, a renamed copy on the hash list and
// legitimate mods, scanned with --cli; the report must name what the
// analyzers find, once per path, and nothing else among the fixtures.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "detect/hash_db.h"
#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_cases.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using test::deflated;
using test::stored;

// Files placed under the target's profile, removed again afterwards.
class Fixture {
 public:
  // Every path this fixture writes is taken relative to home_, the target's profile folder.
  explicit Fixture(fs::path home) : home_(std::move(home)) {}
  // Removes each recorded path with everything under it. The error_code form of remove_all keeps a
  // failed removal from throwing out of the destructor.
  ~Fixture() {
    std::error_code ec;
    for (const auto& p : created_) fs::remove_all(p, ec);
  }
  // Walks rel one component at a time from home_ and records the first component that does not
  // exist yet. Removing that path later takes away everything this call created and nothing that
  // was there before. For example, in a profile without Downloads, writing
  // Downloads/Iris/tools.jar records Downloads itself, and a later Downloads/modpack.zip records
  // only the zip.
  fs::path write(const std::string& rel, const std::string& bytes) {
    const fs::path full = home_ / rel;
    // Remember the top-most folder this fixture made (or the file itself).
    fs::path probe = home_;
    for (const auto& part : fs::path(rel)) {
      probe /= part;
      if (!fs::exists(probe)) {
        created_.push_back(probe);
        break;
      }
    }
    // The file is written only after the probe, because once it exists the probe would find
    // nothing new to record.
    test::write_file(full, bytes);
    return full;
  }

 private:
  fs::path home_;
  std::vector<fs::path> created_;
};

// Turns every backslash into a slash, so the slash-written suffixes in kExpected match report
// paths from either target.
std::string slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

using FileWalkEndToEnd = TargetTest;

TEST_P(FileWalkEndToEnd, ReportsWhatTheAnalyzersFind) {
  Fixture fx(target().home());
  const std::string mods = "AppData/Roaming/.minecraft/mods/";
  fx.write(mods + "wurst.jar", test::build_zip(test::sample_jar_items()));
  fx.write(mods + "performance-boost.jar",
           test::build_zip({deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"),
                            deflated("thunder/hack/ThunderHack.class", "\xCA\xFE\xBA\xBE thunder/hack/ThunderHack")}));
  // Both a fabric.mod.json declaring the id elytraswap and a mods.toml are present, and the report
  // must name ElytraSwap.
  fx.write(mods + "quick-tools.jar",
           test::build_zip({stored("fabric.mod.json", "{\"schemaVersion\":1,\"id\":\"elytraswap\",\"version\":\"2\"}"),
                            stored("META-INF/mods.toml", "[[mods]]\nmodId=\"quicktools\"\n"),
                            deflated("q/Main.class", "\xCA\xFE\xBA\xBE q/Main")}));
  // A cheat renamed after a well-known mod, and one below a folder called
  // after one: judged by what they hold.
  fx.write(mods + "sodium-fabric-0.5.jar", test::build_zip({deflated("thunder/hack/ThunderHack.class", "x")}));
  fx.write("Downloads/Iris/tools.jar", test::build_zip({deflated("thunder/hack/ThunderHack.class", "x")}));
  // The mod itself, under its own name: nothing.
  fx.write(mods + "sodium-extra-0.5.4.jar",
           test::build_zip({deflated("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"),
                            stored("fabric.mod.json", "{\"schemaVersion\":1,\"id\":\"sodium-extra\"}"),
                            deflated("me/flashyreese/mods/sodiumextra/SodiumExtra.class",
                                     "\xCA\xFE\xBA\xBE me/flashyreese/mods/sodiumextra/SodiumExtra")}));
  fx.write(mods + "honest-mod.jar", test::build_zip({stored("fabric.mod.json", "{\"id\":\"honestmod\"}"),
                                                      deflated("h/Main.class", "\xCA\xFE\xBA\xBE h/Main")}));
  // The outer archive holds an empty zip stored as mods/wurst.jar. Its report path is the
  // archive's path, then '!', then the entry name.
  fx.write("Downloads/modpack.zip",
           test::build_zip({stored("readme.txt", "hello"), stored("mods/wurst.jar", test::build_zip({}))}));
  // 1534 * 1024 = 1,570,816 bytes of 'M'. The ten bytes at offset 4096 are replaced by VertClient,
  // which is exactly ten long, so the size does not change.
  std::string dll(1534 * 1024, 'M');
  dll.replace(4096, 10, "VertClient");
  fx.write("Downloads/d3dx_helper.dll", dll);
  fx.write("Desktop/notes.txt", "// reminder\npublic class NightDLC extends Client {}\n");
  // The explicit length of 25 is needed because the literal holds a \0 as its fourth byte; without
  // it the string would end after three bytes.
  const fs::path renamed = fx.write("Downloads/setup_helper.exe", std::string("MZ\x90\0renamed cheat build 7", 25));
  // The digest is taken from the bytes just written, so the hash list below matches this file and
  // no other fixture.
  const std::string digest = *sha256_file(renamed, kHashSizeLimit);
  // The hash list in the profile's .kestrelchecker folder names that digest Wurst Client, with a
  // description that the last check looks for.
  fx.write(".kestrelchecker/hash_db.json",
           "{\n  \"hashes\": [\n    {\"sha256\": \"" + digest +
               "\", \"threat_name\": \"Wurst Client\", \"description\": \"Известная сборка\"}\n  ]\n}\n");

  const fs::path out = target().home() / "kestrel-e2e-walk.json";
  // Removing any earlier report first means a stale file cannot pass the checks if the run writes
  // nothing.
  fs::remove(out);
  const RunResult r = target().run({"--cli", target().arg_path(out)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto report = nlohmann::json::parse(test::read_file(out));
  fs::remove(out);
  // At least nine, one per kExpected row; the bound is not exact.
  EXPECT_GE(report.at("files_checked").get<int>(), 9);

  struct Expected {
    const char* path_end;
    const char* threat;
    const char* match_type;
  };
  const Expected kExpected[] = {
      {"mods/wurst.jar", "Wurst Client", "Имя файла"},
      {"mods/performance-boost.jar", "ThunderHack", "Inject"},
      {"mods/quick-tools.jar", "ElytraSwap", "Содержимое JAR"},
      {"mods/sodium-fabric-0.5.jar", "ThunderHack", "Содержимое JAR"},
      {"Downloads/Iris/tools.jar", "ThunderHack", "Содержимое JAR"},
      {"Downloads/modpack.zip!mods/wurst.jar", "Wurst Client", "Имя файла"},
      {"Downloads/d3dx_helper.dll", "Vert Client", "DLL"},
      {"Desktop/notes.txt", "NightDLC", "Текст/память"},
      {"Downloads/setup_helper.exe", "Wurst Client", "SHA-256 хеш"},
  };
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.path_end);
    const auto& results = report.at("results");
    // Takes the first hit whose path ends with path_end. mods/wurst.jar is also a suffix of
    // Downloads/modpack.zip!mods/wurst.jar, so either hit may be taken, and both carry the same
    // expected threat and match type.
    const auto it = std::find_if(results.begin(), results.end(), [&](const nlohmann::json& hit) {
      const std::string path = slashes(hit.at("path").get<std::string>());
      // The size check comes first so the subtraction cannot wrap. For mods/wurst.jar (14
      // characters), the last 14 characters of the path are compared.
      return path.size() >= std::string(e.path_end).size() &&
             path.compare(path.size() - std::string(e.path_end).size(), std::string::npos, e.path_end) == 0;
    });
    // ASSERT_NE ends the whole test at the first missing row and dumps the report.
    ASSERT_NE(it, results.end()) << report.dump(1);
    EXPECT_EQ(it->at("threat_name").get<std::string>(), e.threat) << it->dump();
    EXPECT_EQ(it->at("match_type").get<std::string>(), e.match_type) << it->dump();
  }
  const std::string all = report.dump();
  // These searches cover the whole dumped report, so the two legitimate mods must not appear in
  // any field.
  EXPECT_EQ(all.find("honest-mod.jar"), std::string::npos);
  EXPECT_EQ(all.find("sodium-extra"), std::string::npos);
  // The hash hit must carry the description, then ' [', the first 12 characters of the digest, the
  // fixed bytes in the literal and ']'.
  EXPECT_NE(all.find("Известная сборка [" + digest.substr(0, 12) + "\xE2\x80\xA6]"), std::string::npos) << all;
}

KESTREL_E2E_ON_BOTH_TARGETS(FileWalkEndToEnd);

// A Linux player's home, laid out as Linux launchers lay it out (no
// AppData): a cheat in each place is found by the native scan.
TEST(FileWalkLinuxHome, FindsACheatInEveryLauncherFolder) {
  const char* exe = std::getenv("KESTREL_NATIVE_EXE");
  // Without KESTREL_NATIVE_EXE the test is skipped, not failed.
  if (exe == nullptr) GTEST_SKIP() << "the native build is not available";
  test::TempDir dir;
  const fs::path home = dir / "player";
  // Each place gets its own wurst.jar. The last place is a non-ASCII folder, which the
  // user-dirs.dirs written below names as the download folder.
  const char* const kPlaces[] = {
      ".minecraft/mods",
      ".minecraft/versions/1.20.1",
      ".local/share/PrismLauncher/instances/1.20.1/.minecraft/mods",
      ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances/PvP/.minecraft/mods",
      ".local/share/multimc/instances/Fabric/.minecraft/mods",
      ".var/app/org.multimc.MultiMC/data/multimc/instances/Old/.minecraft/config",
      ".local/share/ATLauncher/instances/Vanilla/mods",
      ".tlauncher/legacy/Minecraft/game/mods",
      "Downloads",
      "Desktop",
      "Загрузки",
  };
  const std::string jar = test::build_zip(test::sample_jar_items());
  for (const char* place : kPlaces) test::write_file(home / place / "wurst.jar", jar);
  test::write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");

  const fs::path out = dir / "report.json";
  // HOME is set to the fixture home for the child process only, so the scan walks the player
  // folder built here.
  const RunResult r = run_process({exe, "--cli", out.string()}, {{"HOME", home.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto report = nlohmann::json::parse(test::read_file(out));
  for (const char* place : kPlaces) {
    SCOPED_TRACE(place);
    // Paths are compared exactly as fs::path builds them, so every place must be reported under
    // its full path.
    const std::string path = (home / place / "wurst.jar").string();
    const auto& results = report.at("results");
    const auto it = std::find_if(results.begin(), results.end(),
                                 [&](const nlohmann::json& hit) { return hit.at("path").get<std::string>() == path; });
    ASSERT_NE(it, results.end()) << report.dump(1);
    EXPECT_EQ(it->at("threat_name").get<std::string>(), "Wurst Client");
  }
}

}  // namespace
}  // namespace kestrel::e2e
