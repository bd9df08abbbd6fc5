// The registry judges over registry trees and BAM lists built as records.
#include "traces/registry_traces.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using platform::RegistryKeyRecord;
using platform::RegistryValueKind;
using platform::RegistryValueRecord;

constexpr wchar_t kRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// A string value as the reader stores it: the data with its terminator.
RegistryValueRecord sz(std::wstring name, std::wstring data, RegistryValueKind kind = RegistryValueKind::string) {
  RegistryValueRecord v;
  v.name = std::move(name);
  v.kind = kind;
  v.text = data + L'\0';
  // The byte count is taken from UTF-16 units including the terminator, so "wild" gives 5 units
  // and 10 bytes, as the reader would report.
  v.data_bytes = v.text.size() * 2;
  return v;
}

// Non-string values carry only a kind and a byte count, with no text, so the judges can see only
// their names.
RegistryValueRecord other(std::wstring name, RegistryValueKind kind, std::size_t bytes) {
  RegistryValueRecord v;
  v.name = std::move(name);
  v.kind = kind;
  v.data_bytes = bytes;
  return v;
}

RegistryKeyRecord key(std::wstring name, std::vector<RegistryValueRecord> values = {},
                      std::vector<RegistryKeyRecord> subkeys = {}) {
  RegistryKeyRecord k;
  k.name = std::move(name);
  k.read = true;
  k.values = std::move(values);
  k.subkeys = std::move(subkeys);
  return k;
}

// "name|path|description" of each finding, in order.
std::vector<std::string> summary(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& h : hits) {
    // These checks run for every finding summarised here, so every registry-tree finding in these
    // tests must be a critical RegScanner hit with no ban days.
    EXPECT_EQ(h.match_type, "RegScanner");
    EXPECT_EQ(h.level, ThreatLevel::critical);
    EXPECT_FALSE(h.ban_days.has_value());
    out.push_back(h.threat_name + "|" + h.path + "|" + h.description);
  }
  return out;
}

// Only current_version is filled, so every reported path starts with kCv.
std::vector<std::string> judge_tree(const RegistryKeyRecord& root) {
  RegistryTraceRecords records;
  records.current_version = root;
  return summary(judge_registry_traces(records));
}

const std::string kCv = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

TEST(RegistryTraces, CheatMarkersInTableOrder) {
  struct Case {
    const char* text;
    const char* expected;  // null: no marker
  };
  const Case kCases[] = {
      {"c:\\games\\nursultan\\loader.exe", "Nursultan"},
      {"wildlife photos", nullptr},             // markers are identifiers, not substrings
      {"C:\\Games\\Wild\\run.exe", "Wild Client"},
      {"deltaloader", "Delta Loader"},          // the longer marker's row comes first
      {"deltarune", nullptr},
      {"DeltaLoader", "Delta Loader"},
      {"energy celestial", "Celestial"},        // row 1 wins over row 27 wherever it stands
      {"NURSULTAN", "Nursultan"},               // case ignored
      {"Univeristy", nullptr},
      {"minecraft", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The sentinel shows that the name is written only on a match and left alone on a miss.
    std::string name = "unchanged";
    EXPECT_EQ(match_reg_cheat_text(c.text, name), c.expected != nullptr);
    EXPECT_EQ(name, c.expected ? c.expected : "unchanged");
  }
}

TEST(RegistryTraces, ValuesAndKeysOfATree) {
  struct Case {
    const char* name;
    RegistryKeyRecord root;
    std::vector<std::string> expected;
  };
  // Expected entries read "name|path|description": the path is kCv plus the key path plus the
  // value name, and a key's own finding uses the "(ключ)" description.
  const Case kCases[] = {
      {"a loader path in a Run value",
       key(L"", {}, {key(L"Run", {sz(L"Path", L"C:\\Users\\x\\AppData\\Roaming\\Nursultan\\loader.exe")})}),
       {"Nursultan|" + kCv + "\\Run\\Path|След чита в реестре — Nursultan"}},
      {"a key named after a loader, in any case; inner findings first",
       key(L"", {}, {key(L"DeltaLoader", {sz(L"Install", L"C:\\Celestial")})}),
       {"Celestial|" + kCv + "\\DeltaLoader\\Install|След чита в реестре — Celestial",
        "Delta Loader|" + kCv + "\\DeltaLoader|След чита в реестре (ключ) — Delta Loader"}},
      {"name and data both match: one finding, the first row in the joined text",
       key(L"", {sz(L"energy", L"celestial")}), {"Celestial|" + kCv + "\\energy|След чита в реестре — Celestial"}},
      {"a value and a subkey with one path are reported once",
       key(L"", {sz(L"wild", L"")}, {key(L"wild")}), {"Wild Client|" + kCv + "\\wild|След чита в реестре — Wild Client"}},
      {"other value kinds are judged by their name only",
       key(L"", {sz(L"List", L"nursultan", RegistryValueKind::multi_string), other(L"Flags", RegistryValueKind::dword, 4),
                 other(L"Blob", RegistryValueKind::binary, 64), other(L"akrien", RegistryValueKind::binary, 16)}),
       {"Akrien|" + kCv + "\\akrien|След чита в реестре — Akrien"}},
      {"expandable strings are judged by their data",
       key(L"", {sz(L"Cmd", L"%APPDATA%\\Troxill\\run.bat", RegistryValueKind::expand_string)}),
       {"Troxill|" + kCv + "\\Cmd|След чита в реестре — Troxill"}},
      {"the default value has an empty name",
       key(L"", {sz(L"", L"WexSide")}), {"WexSide|" + kCv + "\\|След чита в реестре — WexSide"}},
      {"Cyrillic data is searched as it is", key(L"", {sz(L"Путь", L"Нурсултан excellent")}),
       {"Excellent|" + kCv + "\\Путь|След чита в реестре — Excellent"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_tree(c.root), c.expected);
  }
}

TEST(RegistryTraces, StringDataEdges) {
  // One byte is less than one UTF-16 unit, so this value has no text to judge.
  RegistryValueRecord one_byte = other(L"A", RegistryValueKind::string, 1);
  one_byte.text = L"";
  RegistryValueRecord unterminated = other(L"B", RegistryValueKind::string, 8);
  unterminated.text = L"wild";  // four units, no terminator: taken whole
  // 20 bytes are 10 units, but the text stops at "ok", so the marker after the first NUL is never
  // seen; only the unterminated value yields a finding.
  RegistryValueRecord inner_nul = other(L"C", RegistryValueKind::string, 20);
  inner_nul.text = std::wstring(L"ok\0aurora\0", 10);  // text ends at the first NUL
  EXPECT_EQ(judge_tree(key(L"", {one_byte, unterminated, inner_nul})),
            std::vector<std::string>{"Wild Client|" + kCv + "\\B|След чита в реестре — Wild Client"});
}

TEST(RegistryTraces, DepthLimit) {
  // Keys at depths 0 to 5 have their values and subkeys read; a depth-6 key
  // is judged by name only.
  RegistryKeyRecord depth6 = key(L"celestial-6", {sz(L"v", L"nursultan")}, {key(L"akrien-7")});
  RegistryKeyRecord k = key(L"k5", {sz(L"v5", L"troxill")}, {depth6});
  // Wraps k5 in k4 down to k1, so below the empty root (depth 0) k5 sits at depth 5 and the marker
  // key at depth 6, whose value and depth-7 subkey go unread.
  for (int d = 4; d >= 1; --d) k = key(L"k" + std::to_wstring(d), {}, {k});
  const std::string base = kCv + "\\k1\\k2\\k3\\k4\\k5";
  EXPECT_EQ(judge_tree(key(L"", {}, {k})),
            (std::vector<std::string>{"Troxill|" + base + "\\v5|След чита в реестре — Troxill",
                                      "Celestial|" + base + "\\celestial-6|След чита в реестре (ключ) — Celestial"}));
}

TEST(RegistryTraces, OversizedValuesEndTheirKeysList) {
  const std::wstring name511(511, L'n');
  const std::wstring name512(512, L'n');
  struct Case {
    const char* name;
    RegistryValueRecord first;
    bool first_fits;
  };
  RegistryValueRecord data8192 = other(L"aurora", RegistryValueKind::binary, 8192);
  RegistryValueRecord data8193 = other(L"aurora", RegistryValueKind::binary, 8193);
  // A value name of 511 characters or data of 8192 bytes is still judged. One more character or
  // byte makes the judge drop that value and every later value of the key, while its subkeys are
  // still read.
  const Case kCases[] = {
      {"name of 511 characters", sz(name511 + L"", L"aurora"), true},
      {"name of 512 characters", sz(name512, L"aurora"), false},
      {"data of 8192 bytes", data8192, true},
      {"data of 8193 bytes", data8193, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RegistryKeyRecord root =
        key(L"", {c.first, sz(L"after", L"verist")}, {key(L"subkeys-still-read", {sz(L"x", L"dimasik")})});
    const std::vector<std::string> found = judge_tree(root);
    std::vector<std::string> names;
    // Only the threat name, the text before the first '|', is compared.
    for (const auto& f : found) names.push_back(f.substr(0, f.find('|')));
    EXPECT_EQ(names, (c.first_fits ? std::vector<std::string>{"Aurora", "Verist", "Dimasik"}
                                   : std::vector<std::string>{"Dimasik"}));
  }
}

TEST(RegistryTraces, BothTreesShareTheirReportedPaths) {
  RegistryTraceRecords records;
  records.fuzzy_ds = key(L"", {sz(L"Model", L"monoton")});
  records.current_version = key(L"", {sz(L"Theme", L"darkside")});
  // The second tree is reported under its own root, and its findings come before those of
  // current_version; empty records give none.
  EXPECT_EQ(summary(judge_registry_traces(records)),
            (std::vector<std::string>{
                "Monoton Client|SOFTWARE\\Microsoft\\FuzzyDS\\Model|След чита в реестре — Monoton Client",
                "DarkSide Client|" + kCv + "\\Theme|След чита в реестре — DarkSide Client"}));
  EXPECT_TRUE(judge_registry_traces(RegistryTraceRecords{}).empty());
}

TEST(RegistryTraces, BamEntriesAreJudgedAsFileNames) {
  const std::wstring long_entry = L"\\Device\\HarddiskVolume3\\" + std::wstring(1000, L'a') + L"\\wurstclient.jar";
  // The long entry is 24 + 1000 + 16 = 1040 units; the assertion keeps it at 1024 or more, as the
  // rest of the test expects.
  ASSERT_GE(long_entry.size(), 1024u);
  RegistryTraceRecords records;
  records.bam_users = {
      {L"Version", L"SequenceNumber", L"\\Device\\HarddiskVolume3\\Users\\x\\Downloads\\wurstclient.jar",
       L"\\Device\\HarddiskVolume3\\Program Files\\x64dbg\\release\\x64\\x64dbg.exe",
       L"\\Device\\HarddiskVolume3\\Program Files\\Cheat Engine 7.5\\cheatengine-x86_64.exe",
       L"\\Device\\HarddiskVolume3\\Program Files\\AIDA64\\aida64.exe",
       L"\\Device\\HarddiskVolume3\\Windows\\nvida.exe", long_entry,
       L"\\Device\\HarddiskVolume3\\after-the-long-one\\x32dbg.exe"},
      {L"\\Device\\HarddiskVolume3\\Tools\\ProcessHacker.exe"},
  };
  // "Version" and "SequenceNumber" are not paths and give nothing, and neither do the two programs
  // matched by no catalogue entry or rule; the name after the long entry is never judged.
  std::vector<std::string> found;
  for (const ScanHit& h : judge_registry_traces(records)) {
    // Only the file name after the last backslash is kept, so the long folder does not clutter the
    // expected list.
    found.push_back(h.threat_name + "|" + h.match_type + "|" + h.path.substr(h.path.find_last_of('\\') + 1));
  }
  // The catalogue's finding keeps its own kind of evidence; the rule's and
  // the debugger findings carry the BAM label. A name too long for the
  // reader ends its user's list, not the next user's.
  EXPECT_EQ(found, (std::vector<std::string>{"Wurst Client|Имя файла|wurstclient.jar",
                                             "Wurst Client|Реестр (BAM)|wurstclient.jar",
                                             "Debugger / Memory Tool|Реестр (BAM)|x64dbg.exe",
                                             "Debugger / Memory Tool|Реестр (BAM)|cheatengine-x86_64.exe",
                                             "Debugger / Memory Tool|Реестр (BAM)|ProcessHacker.exe"}));
}

TEST(RegistryTraces, BamFindingsCarryTheLastRun) {
  RegistryTraceRecords records;
  records.bam_users = {{L"\\Device\\HarddiskVolume3\\Users\\x\\Downloads\\wurstclient.jar",
                        L"\\Device\\HarddiskVolume3\\Tools\\x64dbg.exe"},
                       {L"\\Device\\HarddiskVolume3\\Tools\\ProcessHacker.exe"}};
  // The first user's times; the second user's list came without any.
  records.bam_times = {{134416758240000005ULL, 0}};
  std::vector<std::string> found;
  // Times pair with a user's entries by position. The nonzero time becomes the UTC text expected
  // below on both findings of the first entry. A zero time and a user with no times both leave
  // "at" empty.
  for (const ScanHit& h : judge_registry_traces(records)) {
    found.push_back(h.path.substr(h.path.find_last_of('\\') + 1) + "|" + h.at);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"wurstclient.jar|2026-12-13T22:50:24Z",
                                             "wurstclient.jar|2026-12-13T22:50:24Z", "x64dbg.exe|",
                                             "ProcessHacker.exe|"}));
}

}  // namespace
}  // namespace kestrel
