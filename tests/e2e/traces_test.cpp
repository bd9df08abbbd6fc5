// A full command-line scan over a machine prepared with traces: registry
// keys and values in their real places (Windows build, under Wine), files on
// drive C and below the profile folder. Each trace must be reported once,
// as the engine's merge and the final filter say: one finding per path, the
// most convincing one.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;

// Files written for a test; what did not exist before is removed at the end.
class Files {
 public:
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::error_code ec;
      fs::remove_all(*it, ec);
    }
  }
  void write(const fs::path& path, const std::string& bytes) {
    fs::path first_new;
    for (fs::path cur = path; !cur.empty() && cur != cur.parent_path(); cur = cur.parent_path()) {
      std::error_code ec;
      if (fs::exists(cur, ec)) break;
      first_new = cur;
    }
    ASSERT_FALSE(first_new.empty()) << path << " exists already";
    created_.push_back(first_new);
    test::write_file(path, bytes);
  }
  void make_dir(const fs::path& path) {
    write(path / ".kestrel", "");
    fs::remove(path / ".kestrel");
  }
  void write_sized(const fs::path& path, std::uintmax_t size) {
    write(path, "");
    fs::resize_file(path, size);  // sparse: only the size matters
  }

 private:
  std::vector<fs::path> created_;
};

// Registry keys and values put into the Wine prefix with reg.exe and taken
// out again: the topmost key that did not exist before each created key is
// deleted with everything below it.
class WineRegistry {
 public:
  explicit WineRegistry(fs::path prefix) : prefix_(std::move(prefix)) {}
  WineRegistry(const WineRegistry&) = delete;
  WineRegistry& operator=(const WineRegistry&) = delete;
  ~WineRegistry() {
    for (const auto& [key, value] : values_) reg({"delete", key, "/v", value, "/f"});
    for (const std::string& key : created_) reg({"delete", key, "/f"});
  }
  // `keys`: every key the .reg text creates (short hive names, HKLM\...);
  // `values`: values it sets in keys that may exist already.
  void import(const std::string& reg_text, const std::vector<std::string>& keys,
              const std::vector<std::pair<std::string, std::string>>& values) {
    std::set<std::string> topmost;
    for (const std::string& key : keys) {
      std::string missing;
      for (std::string cur = key; cur.find('\\') != std::string::npos; cur = cur.substr(0, cur.rfind('\\'))) {
        if (reg({"query", cur}).exit_code == 0) break;
        missing = cur;
      }
      if (!missing.empty()) topmost.insert(missing);
    }
    created_.assign(topmost.begin(), topmost.end());
    for (const auto& v : values) {
      if (reg({"query", v.first}).exit_code == 0) values_.push_back(v);
    }
    const fs::path file = dir_ / "traces.reg";
    test::write_file(file, reg_text);
    const RunResult r = reg({"import", "Z:" + windows_slashes(file.string())});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

 private:
  static std::string windows_slashes(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  }
  RunResult reg(std::vector<std::string> args) const {
    args.insert(args.begin(), {"wine", "reg"});
    return run_process(args, {{"WINEPREFIX", prefix_.string()}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}});
  }
  fs::path prefix_;
  test::TempDir dir_{"kestrel-e2e-reg"};
  std::vector<std::string> created_;
  std::vector<std::pair<std::string, std::string>> values_;
};

struct Expected {
  std::string path;  // as the program writes it
  std::string threat_name;
  std::string match_type;
  std::string description;  // empty: not compared
};

using TraceScan = TargetTest;

TEST_P(TraceScan, EachTraceOnce) {
  const bool windows = target().name() == "windows";
  const fs::path home = target().home();
  const std::string h = target().arg_path(home);
  const char sep = windows ? '\\' : '/';
  const auto in_home = [&](const std::string& rel) {
    std::string p = h + sep + rel;
    if (windows) std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  };

  Files files;
  std::vector<Expected> expected;
  // Below the profile folder: read by both builds.
  files.write(home / "shellbag_analyzer_cleaner.ini", "[cleaner]");
  // Found twice under one finding key (fixed place, then the walk of the
  // profile folder): the first is kept.
  expected.push_back({in_home("shellbag_analyzer_cleaner.ini"), "Shellbag Cleaner", "Shellbag", "Следы чистки shellbag"});

  const fs::path recent = home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Recent";
  files.make_dir(recent / "AutomaticDestinations");
  files.make_dir(recent / "CustomDestinations");
  files.write(recent / "wurstclient.jar.lnk", "L");
  expected.push_back({in_home("AppData/Roaming/Microsoft/Windows/Recent"), "Anti-Forensics Cleaner", "JumpList",
                      "JumpList пуст (возможная чистка AutomaticDestinations)"});
  // Judged by the jump-list and the recent-items scanners with their labels
  // and by the catalogue; the catalogue's file-name finding is the best.
  expected.push_back(
      {in_home("AppData/Roaming/Microsoft/Windows/Recent/wurstclient.jar.lnk"), "Wurst Client", "Имя файла", ""});

  files.write(home / "Downloads" / "kestrel-e2e" / "loader.bat", std::string(14336, 'x'));
  expected.push_back({in_home("Downloads/kestrel-e2e/loader.bat"), "Suspicious BAT", "Размер файла",
                      "Подозрительный .bat ~14 КБ (типичный размер чит-лоадера)"});

  const fs::path mc = home / "AppData" / "Roaming" / ".minecraft";
  files.write_sized(mc / "versions" / "1.16.5" / "1.16.5.jar", 17201 * 1024);
  expected.push_back({in_home("AppData/Roaming/.minecraft/versions/1.16.5/1.16.5.jar"), "Чит в версии",
                      "Minecraft Versions", "JAR весит 17201 КБ (норма ≤17136 КБ)"});
  files.write(mc / "versions" / "Impact 4.9" / "Impact 4.9.json", "{}");
  expected.push_back({in_home("AppData/Roaming/.minecraft/versions/Impact 4.9"), "Подозрительная версия",
                      "Minecraft Versions", "Папка версии с подозрительным именем: Impact 4.9"});
  files.write(mc / "libraries" / "com" / "cabaletta" / "baritone" / "1.0" / "baritone-1.0.jar", "PK");
  for (const char* rel : {"com/cabaletta", "com/cabaletta/baritone", "com/cabaletta/baritone/1.0"}) {
    expected.push_back({in_home(std::string("AppData/Roaming/.minecraft/libraries/") + rel), "Impact Library Remnant",
                        "Minecraft Libraries", "Остаток Impact: cabaletta"});
  }
  // The file walk passes over the launcher's libraries folder (either
  // separator), so on both builds the JAR itself is only a remnant.
  const std::string library_jar = in_home("AppData/Roaming/.minecraft/libraries/com/cabaletta/baritone/1.0/baritone-1.0.jar");
  expected.push_back({library_jar, "Impact Library Remnant", "Minecraft Libraries", "Остаток Impact: cabaletta"});

  std::unique_ptr<WineRegistry> registry;
  if (windows) {
    const fs::path drive_c = fs::path(std::getenv("KESTREL_WINE_PREFIX")) / "drive_c";
    registry = std::make_unique<WineRegistry>(std::getenv("KESTREL_WINE_PREFIX"));
    const std::string bam_state = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings\\S-1-5-21-7-1001";
    const std::string bam_old = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings\\S-1-5-21-7-1002";
    const std::string usbstor = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
    const std::string cv = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    std::vector<std::string> keys = {bam_state, bam_old, cv + "\\KestrelTest\\DeltaLoader", cv + "\\Run",
                                     "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VBoxGuest"};
    const auto long_hive = [](const std::string& k) {
      return (k.rfind("HKLM", 0) == 0 ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") + k.substr(4);
    };
    // The same program in both BAM lists: one finding key, reported once.
    std::string reg = "REGEDIT4\n\n";
    for (const std::string& k : {bam_state, bam_old}) {
      reg += "[" + long_hive(k) + "]\n";
      reg += "\"\\\\Device\\\\HarddiskVolume3\\\\Users\\\\x\\\\Downloads\\\\wurstclient.jar\"=hex:01,02\n";
      reg += "\"\\\\Device\\\\HarddiskVolume3\\\\Tools\\\\x64dbg\\\\x64dbg.exe\"=hex:01,02\n\n";
    }
    reg += "[" + long_hive(cv) + "\\Run]\n\"KestrelTestPath\"=\"C:\\\\Users\\\\x\\\\AppData\\\\Roaming\\\\Nursultan\\\\loader.exe\"\n\n";
    reg += "[" + long_hive(cv) + "\\KestrelTest\\DeltaLoader]\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VBoxGuest]\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100]\n\n";
    keys.push_back(usbstor + "\\Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100");
    for (int i = 0; i < 7; ++i) {
      reg += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_WD&Prod_Kestrel" +
             std::to_string(i) + "]\n\n";
      keys.push_back(usbstor + "\\Disk&Ven_WD&Prod_Kestrel" + std::to_string(i));
    }
    registry->import(reg, keys, {{cv + "\\Run", "KestrelTestPath"}});

    const std::string dev = "\\Device\\HarddiskVolume3\\";
    const std::string cv_path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    expected.push_back({dev + "Users\\x\\Downloads\\wurstclient.jar", "Wurst Client", "Имя файла", ""});
    expected.push_back({dev + "Tools\\x64dbg\\x64dbg.exe", "Debugger / Memory Tool", "Реестр (BAM)",
                        "Запускался отладчик или инструмент анализа памяти — x64dbg.exe"});
    expected.push_back({cv_path + "\\Run\\KestrelTestPath", "Nursultan", "RegScanner", "След чита в реестре — Nursultan"});
    expected.push_back({cv_path + "\\KestrelTest\\DeltaLoader", "Delta Loader", "RegScanner",
                        "След чита в реестре (ключ) — Delta Loader"});
    expected.push_back({"USBSTOR\\Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100", "USB Bypass", "USB History",
                        "USB-накопитель в истории (проверить bypass + Recuva)"});
    expected.push_back({"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest", "Virtual Machine", "Система",
                        "Обнаружена виртуальная машина (VMware/VirtualBox)"});

    // Drive C: the setup log (a ".log" path the final filter lets through
    // for this check), prefetch, the recycle bin, an installed tool.
    files.write(drive_c / "windows" / "inf" / "setupapi.dev.log",
                ">>>  [Device Install - USBSTOR\\Disk&Ven_JetFlash]\r\n    copied E:\\loader.exe\r\n");
    expected.push_back({"C:\\Windows\\INF\\setupapi.dev.log", "USB Bypass", "USB SetupAPI",
                        "Недавняя USB-активность с исполняемыми файлами"});
    files.write(drive_c / "windows" / "Prefetch" / "CCLEANER64.EXE-6F1A2B3C.pf", "MAM");
    files.write(drive_c / "windows" / "Prefetch" / "APP1.EXE-00000001.pf", "MAM");
    files.write(drive_c / "windows" / "Prefetch" / "APP2.EXE-00000002.pf", "MAM");
    expected.push_back({"C:\\Windows\\Prefetch\\CCLEANER64.EXE-6F1A2B3C.pf", "Anti-Forensics Cleaner", "Prefetch",
                        "Подозрительный prefetch: ccleaner"});
    expected.push_back({"C:\\Windows\\Prefetch", "Anti-Forensics Cleaner", "Анти-форензика",
                        "Подозрительно мало prefetch (3)"});
    files.write(drive_c / "$Recycle.Bin" / "S-1-5-21-7-1003" / "$RKSTRL1.jar", "PK");
    expected.push_back({"C:\\$Recycle.Bin\\S-1-5-21-7-1003\\$RKSTRL1.jar", "Удалено в корзину", "Корзина",
                        "Файл в корзине Windows — $RKSTRL1.jar"});
    files.write(drive_c / "Program Files" / "Process Hacker 2" / "ProcessHacker.exe", "MZ");
    expected.push_back({"C:\\Program Files\\Process Hacker 2\\ProcessHacker.exe", "Cheat Engine", "Система",
                        "Установлен инструмент анализа процессов"});
  }

  const fs::path out = home / "kestrel-e2e-traces.json";
  const RunResult r = target().run({"--cli", target().arg_path(out)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(test::read_file(out));
  fs::remove(out);

  std::map<std::string, std::vector<nlohmann::json>> by_path;
  for (const auto& finding : report.at("results")) by_path[finding.at("path")].push_back(finding);
  for (const auto& [path, findings] : by_path) EXPECT_EQ(findings.size(), 1u) << path;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    const auto it = by_path.find(e.path);
    ASSERT_NE(it, by_path.end()) << report.dump(1);
    const nlohmann::json& f = it->second.front();
    EXPECT_EQ(f.at("threat_name"), e.threat_name);
    EXPECT_EQ(f.at("match_type"), e.match_type);
    if (!e.description.empty()) {
      EXPECT_EQ(f.at("description"), e.description);
    }
  }
  if (windows) {
    // The USB count: its path is the key's, written with its hive.
    const auto it = by_path.find("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR");
    ASSERT_NE(it, by_path.end());
    EXPECT_EQ(it->second.front().at("level"), "low");
    EXPECT_EQ(it->second.front().at("description").get<std::string>().rfind("Много USB-устройств в истории (", 0), 0u);
  }
}

KESTREL_E2E_ON_BOTH_TARGETS(TraceScan);

}  // namespace
}  // namespace kestrel::e2e
