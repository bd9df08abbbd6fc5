// The USB, Minecraft integrity and system judges over records.
#include "traces/system_traces.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/trace_records.h"

namespace kestrel {
namespace {

using test::dir_entry;
using test::file_entry;

constexpr char kSetupLog[] = "C:\\Windows\\INF\\setupapi.dev.log";
const std::string kVersions = "C:\\Users\\x\\AppData\\Roaming\\.minecraft\\versions";

// level_text spells out the level, so a whole finding compares as one string.
std::vector<std::string> summary(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) {
    out.push_back(h.threat_name + "|" + level_text(h.level) + "|" + h.path + "|" + h.match_type + "|" + h.description);
  }
  return out;
}

TEST(UsbTraces, DeviceClasses) {
  struct Case {
    const char* name;
    std::vector<std::wstring> classes;
    std::vector<std::string> expected;
  };
  // The count finding has the fixed USBSTOR enum path, and its description ends in the class
  // count; the per-class finding puts the class after "USBSTOR\".
  const std::string many = "USB Bypass|low|HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR|USB History|";
  const std::string flash = "USB Bypass|medium|USBSTOR\\";
  const std::string flash_tail = "|USB History|USB-накопитель в истории (проверить bypass + Recuva)";
  // A class that names flash or usb, in any case, gives a medium finding of its own. Eight or more
  // classes add one low finding with the count; seven add none, and no classes give nothing.
  const Case kCases[] = {
      {"a flash drive", {L"Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100"},
       {flash + "Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100" + flash_tail}},
      {"a disk without flash or usb in its name", {L"Disk&Ven_WD&Prod_Elements_25A2&Rev_1021"}, {}},
      {"usb in capitals", {L"Disk&Ven_Generic&Prod_USB_Stick"}, {flash + "Disk&Ven_Generic&Prod_USB_Stick" + flash_tail}},
      {"seven classes", std::vector<std::wstring>(7, L"Disk&Ven_WD"), {}},
      {"eight classes", std::vector<std::wstring>(8, L"Disk&Ven_WD"), {many + "Много USB-устройств в истории (8)"}},
      {"none", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No setup log text is passed, so only the classes are judged.
    EXPECT_EQ(summary(judge_usb(c.classes, std::nullopt, kSetupLog)), c.expected);
  }
  // No class list and no log give nothing.
  EXPECT_TRUE(judge_usb(std::nullopt, std::nullopt, kSetupLog).empty());
}

TEST(UsbTraces, SetupLogTail) {
  struct Case {
    const char* name;
    std::string tail;
    bool reported;
  };
  // A finding is made only when the text holds both a storage-device mark and a program or JAR
  // name, in any case. The 14-byte case (NUL, 7 letters, NUL, 4 bytes for ".exe", one high byte)
  // shows that embedded NULs do not cut the search short.
  const Case kCases[] = {
      {"storage device and a program", ">>>  [Device Install - USBSTOR\\Disk&Ven_X]\n copied loader.EXE\n", true},
      {"storage device and a JAR", "USBSTOR ... e:\\client.jar", true},
      {"storage device only", "USBSTOR\\Disk&Ven_X installed", false},
      {"a program without a storage device", "setup.exe ran", false},
      {"bytes that are not text", std::string("\0USBSTOR\0.exe\xff", 14), true},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto hits = judge_usb(std::nullopt, c.tail, kSetupLog);
    EXPECT_EQ(summary(hits), c.reported ? std::vector<std::string>{"USB Bypass|medium|" + std::string(kSetupLog) +
                                                                   "|USB SetupAPI|Недавняя USB-активность с исполняемыми файлами"}
                                        : std::vector<std::string>{});
  }
}

TEST(MinecraftIntegrity, VersionFolderNames) {
  struct Case {
    const char* name;
    bool whitelisted;
  };
  // Plain version numbers, some known loader or launcher names and the empty name pass; an unknown
  // suffix such as "-x" does not.
  const Case kCases[] = {
      {"1.20.1", true},     {"1.20.1-forge", true}, {"Lunar", true},      {"Wurst-1.20", true},
      {"1.8.9", true},      {"", true},             {"fabric-loader", true}, {"LC", true},
      {"Impact 4.9", false}, {"MyPack", false},     {"1.8.9-x", false},   {"Нурсултан", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_whitelisted_version_name(c.name), c.whitelisted);
  }

  std::vector<ScanHit> hits;
  judge_version_folder(dir_entry(kVersions + "\\1.20.1-forge"), hits);
  // Files and whitelisted folders are skipped, so neither call adds a finding.
  judge_version_folder(file_entry(kVersions + "\\Impact 4.9"), hits);  // a file: not a version folder
  EXPECT_TRUE(hits.empty());

  // Judged by name: nothing in the catalogue, then a catalogue entry.
  for (const char* name : {"MyPack", "Impact 4.9"}) {
    SCOPED_TRACE(name);
    hits.clear();
    judge_version_folder(dir_entry(kVersions + "\\" + name), hits);
    // A folder outside the whitelist gets one high-level finding that names it in its description.
    EXPECT_EQ(summary(hits), std::vector<std::string>{"Подозрительная версия|high|" + kVersions + "\\" + name +
                                                      "|Minecraft Versions|Папка версии с подозрительным именем: " +
                                                      name});
  }
  hits.clear();
  judge_version_folder(dir_entry(kVersions + "\\Nursultan"), hits);
  // This folder's name is in the catalogue, so its finding is the catalogue's own file-name
  // finding instead.
  EXPECT_EQ(summary(hits), std::vector<std::string>{"Nursultan|high|" + kVersions +
                                                    "\\Nursultan|Имя файла|Чит-клиент Nursultan — Nursultan"});
}

TEST(MinecraftIntegrity, VersionJarSizes) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> kib;
    const char* expected;  // the size finding's description; null: none
  };
  // A size is reported once it passes the norm by more than 64 KiB. For 1.16.5, 17136 + 64 = 17200
  // passes and 17201 is reported; 1.19.4 and 1.19 follow the same rule with their own norms.
  const Case kCases[] = {
      {"1.16.5.jar", 17200, nullptr},
      {"1.16.5.jar", 17201, "JAR весит 17201 КБ (норма ≤17136 КБ)"},
      {"1.19.4-custom.jar", 22992, "JAR весит 22992 КБ (норма ≤22927 КБ)"},  // 1.19.4, not 1.19 (20960)
      {"1.19.4-custom.jar", 22991, nullptr},
      {"1.19-custom.jar", 21025, "JAR весит 21025 КБ (норма ≤20960 КБ)"},
      {"1.21.5.jar", 90000, nullptr},             // newer than every row: not judged
      {"1.21.10.jar", 90000, nullptr},
      {"1.21.JAR", 90000, nullptr},               // the extension is compared as written
      {"forge-1.16.5.jar", 90000, nullptr},       // no version prefix: never compared
      {"1.16.5.jar", std::nullopt, nullptr},      // size unknown
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.kib.value_or(0)));
    std::vector<ScanHit> hits;
    const std::string path = kVersions + "\\v\\" + c.name;
    // kib * 1024 + 1023 bytes round down to kib whole KiB, so the case's number is the one the
    // description shows.
    judge_version_file(file_entry(path, c.kib ? std::optional<std::uint64_t>(*c.kib * 1024 + 1023) : std::nullopt),
                       hits);
    std::vector<std::string> sizes;
    for (const ScanHit& h : hits) {
      if (h.threat_name == "Чит в версии") sizes.push_back(h.description);
    }
    EXPECT_EQ(sizes, c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    if (c.expected) {
      // The size finding is the last one, and it is critical.
      EXPECT_EQ(summary({hits.back()}).front(), std::string("Чит в версии|critical|") + path + "|Minecraft Versions|" + c.expected);
    }
  }
  // Only versions the table knows exactly: a newer one is never judged by an older row.
  const std::pair<const char*, const char*> kVersions[] = {
      {"1.16.5.jar", "1.16.5"}, {"1.19.4-custom.jar", "1.19.4"}, {"1.21.jar", "1.21"},
      {"1.16.50.jar", nullptr}, {"1.21.5.jar", nullptr},         {"1.21.10.jar", nullptr},
      {"1.21.10-fabric.jar", nullptr}, {"1.2.jar", nullptr},     {"forge-1.21.jar", nullptr},
  };
  for (const auto& [name, version] : kVersions) {
    SCOPED_TRACE(name);
    const VersionWeight* row = version_weight_for(name);
    // Row versions are compared as text, with "none" standing for a missing row.
    EXPECT_EQ(row != nullptr ? std::string(row->version) : std::string("none"), version ? version : "none");
  }
}

TEST(MinecraftIntegrity, VersionJarNames) {
  std::vector<ScanHit> hits;
  judge_version_file(file_entry(kVersions + "\\1.16.5\\wurstclient.jar", 100), hits);
  judge_version_file(file_entry(kVersions + "\\1.16.5\\wurstclient.json", 100), hits);
  judge_version_file(dir_entry(kVersions + "\\1.16.5\\wurstclient.jar"), hits);
  std::vector<std::string> labels;
  for (const ScanHit& h : hits) labels.push_back(h.threat_name + "|" + h.match_type);
  // A JAR with a catalogue name gives the catalogue's finding and a versions-folder finding; the
  // JSON file and the folder of the same name give none.
  EXPECT_EQ(labels, (std::vector<std::string>{"Wurst Client|Имя файла", "Wurst Client|Minecraft Versions"}));
}

TEST(MinecraftIntegrity, LibraryRemnants) {
  const std::string libs = "C:\\Users\\x\\AppData\\Roaming\\.minecraft\\libraries";
  struct Case {
    std::string path;
    const char* marker;
  };
  const Case kCases[] = {
      {libs + "\\com\\cabaletta", "cabaletta"},
      {libs + "\\com\\cabaletta\\baritone\\x.jar", "cabaletta"},
      {libs + "\\com\\github\\ImpactDevelopment\\MinecraftXRay\\1.0\\a.jar", "impactdevelopment"},  // first marker
      {libs + "\\net\\impactclient\\b.jar", "impactclient"},
      {libs + "\\org\\lwjgl\\lwjgl.jar", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::vector<ScanHit> hits;
    judge_library_entry(file_entry(c.path), hits);
    // The marker is named in lower case, even where the path spells it in mixed case.
    EXPECT_EQ(summary(hits), c.marker ? std::vector<std::string>{"Impact Library Remnant|high|" + c.path +
                                                                 "|Minecraft Libraries|Остаток Impact: " + c.marker}
                                      : std::vector<std::string>{});
  }
}

TEST(SystemTraces, VirtualMachinesAndTools) {
  // Paths in the first list are reported as virtual-machine traces at medium level and those in
  // the second as tool installs at high level, in that order.
  EXPECT_EQ(summary(judge_system({"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest"},
                                 {"C:\\Program Files\\Process Hacker 2\\ProcessHacker.exe"})),
            (std::vector<std::string>{
                "Virtual Machine|medium|SYSTEM\\CurrentControlSet\\Services\\VBoxGuest|Система|Обнаружена виртуальная "
                "машина (VMware/VirtualBox)",
                "Cheat Engine|high|C:\\Program Files\\Process Hacker 2\\ProcessHacker.exe|Система|Установлен "
                "инструмент анализа процессов"}));
  EXPECT_TRUE(judge_system({}, {}).empty());
}

}  // namespace
}  // namespace kestrel
