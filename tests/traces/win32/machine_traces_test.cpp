// The trace scanners against real machine state that the test creates and
// removes: registry keys and values in their real places, files on drive C.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/machine_state.h"
#include "support/recycle_index_bytes.h"
#include "traces/anti_forensics.h"
#include "traces/registry_traces.h"
#include "traces/shell_traces.h"
#include "traces/system_traces.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Flattens each hit to "threat|match type|path" so that expected hits can be checked as plain
// strings; the scanners' order and any duplicates are kept.
std::vector<std::string> summary(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) out.push_back(h.threat_name + "|" + h.match_type + "|" + h.path);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Opens with KEY_WOW64_64KEY so the 64-bit view is checked whatever the test's own bitness, and
// closes the handle at once; any open failure, including refused access, counts as absent.
bool key_exists(HKEY root, const wchar_t* path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST(MachineTraces, Registry) {
  test::MachineState state;
  // The same 24 bytes serve as the data of every BAM value below; only the first byte is non-zero.
  const unsigned char stamp[24] = {1};
  // BAM, where Windows keeps it now and where Windows 10 kept it before 1809.
  state.value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings\\S-1-5-21-7-1001",
              L"\\Device\\HarddiskVolume3\\Users\\x\\Downloads\\wurstclient.jar", REG_BINARY, stamp, sizeof stamp);
  state.value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\bam\\State\\UserSettings\\S-1-5-21-7-1001",
              L"\\Device\\HarddiskVolume3\\Tools\\x64dbg\\x64dbg.exe", REG_BINARY, stamp, sizeof stamp);
  // A second SID under the older layout, without the State level, so each layout has to be read on
  // its own.
  state.value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\bam\\UserSettings\\S-1-5-21-7-1002",
              L"\\Device\\HarddiskVolume3\\Games\\nursultan.exe", REG_BINARY, stamp, sizeof stamp);
  // A loader started with the user's session, a loader's own key, a client
  // named in the machine's FuzzyDS tree.
  const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  state.string_value(HKEY_CURRENT_USER, cv + L"\\Run", L"KestrelTestPath",
                     L"C:\\Users\\x\\AppData\\Roaming\\Nursultan\\loader.exe");
  state.key(HKEY_CURRENT_USER, cv + L"\\KestrelTest\\DeltaLoader");
  state.string_value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\FuzzyDS\\KestrelTest", L"Client", L"Expensive 1.16");

  // Kept whole, not only summarised, because the descriptions of two hits are checked after the
  // path checks.
  const std::vector<ScanHit> hits = scan_registry_traces();
  const auto found = summary(hits);
  const std::string bam = "\\Device\\HarddiskVolume3\\";
  // A narrow copy of `cv`: hit paths are std::string and carry no hive prefix, and a value's name
  // becomes the last part of its path.
  const std::string cv8 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  for (const std::string& expected : std::vector<std::string>{
           "Wurst Client|Реестр (BAM)|" + bam + "Users\\x\\Downloads\\wurstclient.jar",
           "Debugger / Memory Tool|Реестр (BAM)|" + bam + "Tools\\x64dbg\\x64dbg.exe",
           "Nursultan|Реестр (BAM)|" + bam + "Games\\nursultan.exe",
           "Nursultan|RegScanner|" + cv8 + "\\Run\\KestrelTestPath",
           "Delta Loader|RegScanner|" + cv8 + "\\KestrelTest\\DeltaLoader",
           "Expensive|RegScanner|SOFTWARE\\Microsoft\\FuzzyDS\\KestrelTest\\Client",
       }) {
    // On failure, prints the missing line and every summary found, since other entries on the
    // machine can add hits.
    EXPECT_TRUE(has(found, expected)) << expected << "\n" << testing::PrintToString(found);
  }
  // Descriptions are checked only for hits found at these paths; if a hit is absent, the `has`
  // checks above have already failed.
  for (const ScanHit& h : hits) {
    if (h.path == cv8 + "\\Run\\KestrelTestPath") {
      EXPECT_EQ(h.description, "След чита в реестре — Nursultan");
    }
    if (h.path == cv8 + "\\KestrelTest\\DeltaLoader") {
      EXPECT_EQ(h.description, "След чита в реестре (ключ) — Delta Loader");
    }
  }
}

TEST(MachineTraces, UsbHistoryAndSetupLog) {
  test::MachineState state;
  const wchar_t* usbstor = L"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
  // Read before any key is added: a machine that already lists USB storage devices makes the
  // device count unknown, so the exact count is checked only when there were none.
  const bool had_usbstor = key_exists(HKEY_LOCAL_MACHINE, usbstor);
  state.key(HKEY_LOCAL_MACHINE, std::wstring(usbstor) + L"\\Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100");
  // Seven devices plus the JetFlash one make eight, the count the description below expects; these
  // names themselves must not be flagged.
  for (int i = 0; i < 7; ++i) {
    state.key(HKEY_LOCAL_MACHINE, std::wstring(usbstor) + L"\\Disk&Ven_WD&Prod_Kestrel" + std::to_wstring(i));
  }
  // 300000 filler bytes come first, so the entry is found only if the end of the file is read: the
  // entry sits well within the last 256 KiB.
  state.file("C:\\Windows\\INF\\setupapi.dev.log",
             std::string(300000, '.') + ">>>  [Device Install - USBSTOR\\Disk&Ven_JetFlash]\r\n    copied E:\\loader.EXE\r\n");

  const auto found = summary(scan_usb_traces());
  EXPECT_TRUE(has(found, "USB Bypass|USB History|USBSTOR\\Disk&Ven_JetFlash&Prod_Transcend_8GB&Rev_1100"))
      << testing::PrintToString(found);
  EXPECT_FALSE(has(found, "USB Bypass|USB History|USBSTOR\\Disk&Ven_WD&Prod_Kestrel0"));
  // Besides one hit per device, a hit for the whole key, reported with its hive prefix.
  EXPECT_TRUE(has(found, "USB Bypass|USB History|HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR"));
  EXPECT_TRUE(has(found, "USB Bypass|USB SetupAPI|C:\\Windows\\INF\\setupapi.dev.log"));
  if (!had_usbstor) {
    for (const ScanHit& h : scan_usb_traces()) {
      // The low-level hit is taken to be the device-count one.
      if (h.level == ThreatLevel::low) {
        EXPECT_EQ(h.description, "Много USB-устройств в истории (8)");
      }
    }
  }
}

TEST(MachineTraces, SetupLogOutsideItsTail) {
  test::MachineState state;
  // The storage device is named only before the last 256 KiB.
  state.file("C:\\Windows\\INF\\setupapi.dev.log", "USBSTOR loader.exe" + std::string(262144, '.'));
  EXPECT_FALSE(has(summary(scan_usb_traces()), "USB Bypass|USB SetupAPI|C:\\Windows\\INF\\setupapi.dev.log"));
}

TEST(MachineTraces, VirtualMachineAndTools) {
  test::MachineState state;
  state.key(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\VBoxGuest");
  // Two bytes are enough: the file is matched by its path, not its content.
  state.file("C:\\Program Files\\Process Hacker 2\\ProcessHacker.exe", "MZ");
  const auto found = summary(scan_system_traces());
  EXPECT_TRUE(has(found, "Virtual Machine|Система|SYSTEM\\CurrentControlSet\\Services\\VBoxGuest"))
      << testing::PrintToString(found);
  EXPECT_TRUE(has(found, "Cheat Engine|Система|C:\\Program Files\\Process Hacker 2\\ProcessHacker.exe"));
}

TEST(MachineTraces, RecycleBin) {
  test::MachineState state;
  const std::string user = "C:\\$Recycle.Bin\\S-1-5-21-7-1003\\";
  state.file(user + "$RKSTRL1.jar", "PK");
  state.file(user + "$IKSTRL1.jar", "index");
  // A .txt in the bin is not reported (checked at the end).
  state.file(user + "$RKSTRL2.txt", "text");
  // Inside a $R folder: reported both as a deletion and by the client's file name.
  state.file(user + "$RKSTRL3\\nested\\wurstclient.jar", "PK");
  // Deleted under its own name, stored under the bin's: the index file
  // names it.
  state.file(user + "$IKSTRL4.jar", test::recycle_index_v2(u"C:\\Users\\Iris\\Downloads\\wurst-client.jar", 4096, 1));
  state.file(user + "$RKSTRL4.jar", "PK");
  // A version-1 index is parsed too, even with a .dat name.
  state.file(user + "$IKSTRL5.dat", test::recycle_index_v1(u"C:\\Users\\Iris\\Desktop\\wurst.exe", 4096, 1));
  const auto found = summary(scan_recycle_bin_traces());
  for (const std::string& expected : std::vector<std::string>{
           "Удалено в корзину|Корзина|" + user + "$RKSTRL1.jar",
           "Удалено в корзину|Корзина|" + user + "$IKSTRL1.jar",
           "Удалено в корзину|Корзина|" + user + "$RKSTRL3\\nested\\wurstclient.jar",
           "Wurst Client|Корзина|" + user + "$RKSTRL3\\nested\\wurstclient.jar",
           "Wurst Client|Имя файла|" + user + "$IKSTRL4.jar → C:\\Users\\Iris\\Downloads\\wurst-client.jar",
           "Wurst Client|Имя файла|" + user + "$IKSTRL5.dat → C:\\Users\\Iris\\Desktop\\wurst.exe",
       }) {
    EXPECT_TRUE(has(found, expected)) << expected << "\n" << testing::PrintToString(found);
  }
  EXPECT_FALSE(has(found, "Удалено в корзину|Корзина|" + user + "$RKSTRL2.txt"));
}

TEST(MachineTraces, Prefetch) {
  bool had_prefetch_files = false;
  std::error_code ec;
  // With `ec`, a missing folder gives an empty walk instead of an exception; the flag records .pf
  // files the machine had before the test.
  for (const auto& e : fs::directory_iterator("C:\\Windows\\Prefetch", ec)) {
    had_prefetch_files = had_prefetch_files || e.path().extension() == ".pf";
  }
  // Checked before MachineState creates files in the folder.
  if (!fs::exists("C:\\Windows\\Prefetch", ec)) {
    // Wine keeps no prefetch folder, as a Windows with prefetch turned off.
    SourceCoverage missing;
    EXPECT_TRUE(scan_prefetch(&missing).empty());
    EXPECT_EQ(missing.status, CoverageStatus::not_available);
    EXPECT_EQ(missing.reason, kReasonNoPrefetch);
  }
  test::MachineState state;
  // One cleaner's prefetch file plus four ordinary ones: five files, the count both the coverage
  // and the "too few" description expect.
  state.file("C:\\Windows\\Prefetch\\CCLEANER64.EXE-6F1A2B3C.pf", "MAM");
  for (int i = 0; i < 4; ++i) state.file("C:\\Windows\\Prefetch\\APP" + std::to_string(i) + ".EXE-00000000.pf", "MAM");
  // Two sources over one folder: the tools that ran, timed by their
  // files' last change, and the folder that holds too few.
  SourceCoverage tools_read;
  const std::vector<ScanHit> tools = scan_prefetch(&tools_read);
  SourceCoverage folder_read;
  const std::vector<ScanHit> few = scan_anti_forensics(&folder_read);
  const auto found = summary(tools);
  EXPECT_TRUE(has(found, "Anti-Forensics Cleaner|Prefetch|C:\\Windows\\Prefetch\\CCLEANER64.EXE-6F1A2B3C.pf"))
      << testing::PrintToString(found);
  // Every hit carries a 20-character time string, taken from the file's last change.
  for (const ScanHit& hit : tools) EXPECT_EQ(hit.at.size(), 20u) << hit.at;
  EXPECT_EQ(tools_read.status, CoverageStatus::complete);
  EXPECT_EQ(folder_read.status, CoverageStatus::complete);
  // The exact counts hold only when the test's five files are the whole folder.
  if (!had_prefetch_files) {
    // Of the five files only the cleaner's is a finding.
    EXPECT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools_read.count("files"), 5u);
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few[0].path, "C:\\Windows\\Prefetch");
    EXPECT_EQ(few[0].description, "Подозрительно мало prefetch (5)");
  }
}

}  // namespace
}  // namespace kestrel
