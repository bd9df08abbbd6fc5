// The registry walks of the trace scanners against keys the test creates:
// value kinds and data, the buffer limits, the depth limit.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/machine_state.h"

namespace kestrel::platform {
namespace {

// All keys in these tests are made under this path.
constexpr wchar_t kBase[] = L"Software\\kestrel-test\\walk";

// Keeps the order the walk recorded, so the tests can check which values came before a cut.
std::vector<std::wstring> value_names(const RegistryKeyRecord& key) {
  std::vector<std::wstring> out;
  for (const auto& v : key.values) out.push_back(v.name);
  return out;
}

// A linear search by name; nullptr when the walk recorded no such subkey.
const RegistryKeyRecord* child(const RegistryKeyRecord& key, const std::wstring& name) {
  for (const auto& k : key.subkeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// Each value kind is recorded with its kind, its byte count and, for the two string kinds only,
// its text including any stored terminator.
TEST(RegistryWalk, ValueKindsAndData) {
  test::MachineState state;
  const std::wstring k = std::wstring(kBase) + L"\\kinds";
  state.string_value(HKEY_CURRENT_USER, k, L"a-string", L"C:\\Nursultan\\loader.exe");
  // "%APPDATA%\\x" is 11 characters, and 12 counts its terminator.
  state.value(HKEY_CURRENT_USER, k, L"b-expand", REG_EXPAND_SZ, L"%APPDATA%\\x", 12 * sizeof(wchar_t));
  // The literal's own terminator makes five characters: a, NUL, b, NUL, NUL, the double end of a
  // multi-string.
  state.value(HKEY_CURRENT_USER, k, L"c-multi", REG_MULTI_SZ, L"a\0b\0", 5 * sizeof(wchar_t));
  const DWORD number = 7;
  state.value(HKEY_CURRENT_USER, k, L"d-dword", REG_DWORD, &number, sizeof number);
  const unsigned char blob[16] = {1, 2, 3};
  state.value(HKEY_CURRENT_USER, k, L"e-binary", REG_BINARY, blob, sizeof blob);
  // Four characters with no terminator make 8 bytes.
  state.value(HKEY_CURRENT_USER, k, L"f-unterminated", REG_SZ, L"wild", 4 * sizeof(wchar_t));

  const auto tree = read_registry_tree(RegistryHive::current_user, k, RegistryWalkLimits{});
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(tree->read);
  ASSERT_EQ(tree->values.size(), 6u);
  // The names run from a- to f-, so sorting a copy by name lines the values up with kExpected
  // whatever order the registry lists them in.
  std::vector<RegistryValueRecord> values = tree->values;
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  struct Expected {
    RegistryValueKind kind;
    std::size_t bytes;
    std::wstring text;
  };
  // "C:\\Nursultan\\loader.exe" is 23 characters, 24 with its terminator. Multi-string, DWORD and
  // binary values carry no text.
  const Expected kExpected[] = {
      {RegistryValueKind::string, 24 * sizeof(wchar_t), std::wstring(L"C:\\Nursultan\\loader.exe") + L'\0'},
      {RegistryValueKind::expand_string, 12 * sizeof(wchar_t), std::wstring(L"%APPDATA%\\x") + L'\0'},
      {RegistryValueKind::multi_string, 5 * sizeof(wchar_t), L""},
      {RegistryValueKind::dword, 4, L""},
      {RegistryValueKind::binary, 16, L""},
      {RegistryValueKind::string, 8, L"wild"},
  };
  // Wine's enumeration adds a terminator to string data stored without one
  // (and counts it); Windows returns the data as stored.
  if (values[5].data_bytes == 10 && values[5].text == std::wstring(L"wild") + L'\0') {
    // Wine reports 10 bytes with an added NUL for the unterminated value; folding that back to 8
    // bytes lets one table serve both systems.
    values[5].data_bytes = 8;
    values[5].text.pop_back();
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(values[i].name));
    EXPECT_EQ(values[i].kind, kExpected[i].kind);
    EXPECT_EQ(values[i].data_bytes, kExpected[i].bytes);
    EXPECT_EQ(values[i].text, kExpected[i].text);
  }
  // A missing key gives nullopt from the walk, and registry_key_exists tells the two cases apart.
  EXPECT_EQ(read_registry_tree(RegistryHive::current_user, k + L"\\missing", RegistryWalkLimits{}), std::nullopt);
  EXPECT_TRUE(registry_key_exists(RegistryHive::current_user, k));
  EXPECT_FALSE(registry_key_exists(RegistryHive::current_user, k + L"\\missing"));
}

// A value whose name or data is too big for the walk's buffers ends that key's value list. Values
// listed before it are kept; it and everything after are dropped.
TEST(RegistryWalk, ValuesThatDoNotFitEndTheList) {
  test::MachineState state;
  const std::wstring k = std::wstring(kBase) + L"\\limits";
  // 8193 zero bytes, enough for the largest data case.
  const unsigned char big[8193] = {};
  struct Case {
    const wchar_t* key;
    std::wstring name;  // the middle value's name
    DWORD bytes;        // and its data size
    bool fits;
  };
  // With the default limits, a 511-character name fits and a 512-character one does not; 8192
  // bytes of data fit and 8193 do not.
  const Case kCases[] = {
      {L"name511", L"b" + std::wstring(510, L'n'), 4, true},
      {L"name512", L"b" + std::wstring(511, L'n'), 4, false},
      {L"data8192", L"b", 8192, true},
      {L"data8193", L"b", 8193, false},
  };
  for (const auto& c : kCases) {
    // Names sort in creation order, whatever order the registry lists them in.
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, L"a", REG_BINARY, big, 4);
    // The middle value's name starts with "b", so it sorts between "a" and "c".
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, c.name, REG_BINARY, big, c.bytes);
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, L"c", REG_BINARY, big, 4);
  }
  const auto tree = read_registry_tree(RegistryHive::current_user, k, RegistryWalkLimits{});
  ASSERT_TRUE(tree.has_value());
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
    const RegistryKeyRecord* key = child(*tree, c.key);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(value_names(*key),
              (c.fits ? std::vector<std::wstring>{L"a", c.name, L"c"} : std::vector<std::wstring>{L"a"}));
  }
}

// Seven nested keys d1 to d7, each holding one value v, walked with the default limits.
TEST(RegistryWalk, DepthLimit) {
  test::MachineState state;
  const std::wstring k = std::wstring(kBase) + L"\\depth";
  std::wstring path = k;
  for (int d = 1; d <= 7; ++d) {
    path += L"\\d" + std::to_wstring(d);
    state.string_value(HKEY_CURRENT_USER, path, L"v", L"x");
  }
  const auto tree = read_registry_tree(RegistryHive::current_user, k, RegistryWalkLimits{});
  ASSERT_TRUE(tree.has_value());
  const RegistryKeyRecord* key = &*tree;
  // Each level has exactly one subkey, so the walk is followed down a single chain.
  for (int d = 1; d <= 6; ++d) {
    SCOPED_TRACE(d);
    ASSERT_EQ(key->subkeys.size(), 1u);
    key = &key->subkeys[0];
    EXPECT_EQ(key->name, L"d" + std::to_wstring(d));
    // Depths 1 to 5 are read; the depth-6 key is known by name only.
    EXPECT_EQ(key->read, d <= 5);
    EXPECT_EQ(key->values.size(), d <= 5 ? 1u : 0u);
  }
  // The depth-6 key lists no subkeys, so d7 never appears.
  EXPECT_TRUE(key->subkeys.empty());
}

TEST(RegistryWalk, SubkeyAndValueNameLists) {
  test::MachineState state;
  const std::wstring k = std::wstring(kBase) + L"\\lists";
  const unsigned char data[24] = {};
  struct Case {
    const wchar_t* key;
    std::wstring name;
    bool fits;
  };
  // Under the value-name limit of 1024, a 1023-character name fits and a 1024-character one ends
  // the list after "a".
  const Case kCases[] = {
      {L"S-1-5-21-1023", L"b" + std::wstring(1022, L'x'), true},
      {L"S-1-5-21-1024", L"b" + std::wstring(1023, L'x'), false},
  };
  for (const auto& c : kCases) {
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, L"a", REG_BINARY, data, sizeof data);
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, c.name, REG_BINARY, data, sizeof data);
    state.value(HKEY_CURRENT_USER, k + L"\\" + c.key, L"c", REG_BINARY, data, sizeof data);
  }
  // Both subkey names are 13 characters, well inside the limit of 256.
  auto users = list_registry_subkeys(RegistryHive::current_user, k, 256);
  ASSERT_TRUE(users.has_value());
  // Sorted, since the registry's listing order is not pinned.
  std::sort(users->begin(), users->end());
  EXPECT_EQ(*users, (std::vector<std::wstring>{L"S-1-5-21-1023", L"S-1-5-21-1024"}));
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
    const auto names = list_registry_value_names(RegistryHive::current_user, k + L"\\" + c.key, 1024);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (c.fits ? std::vector<std::wstring>{L"a", c.name, L"c"} : std::vector<std::wstring>{L"a"}));
  }
  EXPECT_EQ(list_registry_subkeys(RegistryHive::current_user, k + L"\\missing", 256), std::nullopt);
  EXPECT_EQ(list_registry_value_names(RegistryHive::current_user, k + L"\\missing", 1024), std::nullopt);
}

TEST(RegistryWalk, ValueHeadsOfBinaryValues) {
  // Shaped like a BAM user's key: each program's value starts with the
  // FILETIME of its last run.
  test::MachineState state;
  const std::wstring k = std::wstring(kBase) + L"\\heads";
  // 24 bytes: the first eight are set and the rest are zero.
  const unsigned char run[24] = {0x05, 0x40, 0x7c, 0x1e, 0x70, 0x8d, 0xdd, 0x01};
  const unsigned char short_blob[4] = {1, 2, 3, 4};
  state.value(HKEY_CURRENT_USER, k, L"\\Device\\HarddiskVolume3\\w.exe", REG_BINARY, run, sizeof run);
  state.value(HKEY_CURRENT_USER, k, L"Short", REG_BINARY, short_blob, sizeof short_blob);
  state.string_value(HKEY_CURRENT_USER, k, L"Text", L"12345678");
  // In the shown cases, a 4-byte binary value and a string value give no head, even a string
  // longer than eight bytes; only the 24-byte binary value gives one.
  auto heads = list_registry_value_heads(RegistryHive::current_user, k, 1024);
  ASSERT_TRUE(heads.has_value());
  // After sorting, "\\Device..." comes last, because a backslash sorts after the capitals S and T.
  std::sort(heads->begin(), heads->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(heads->size(), 3u);
  EXPECT_EQ((*heads)[0].name, L"Short");
  EXPECT_EQ((*heads)[0].head, std::nullopt);
  EXPECT_EQ((*heads)[1].name, L"Text");
  EXPECT_EQ((*heads)[1].head, std::nullopt);
  EXPECT_EQ((*heads)[2].name, L"\\Device\\HarddiskVolume3\\w.exe");
  // The bytes 05 40 7c 1e 70 8d dd 01, read low byte first, give this number.
  EXPECT_EQ((*heads)[2].head, std::optional<std::uint64_t>(0x01dd8d701e7c4005ULL));
  EXPECT_EQ(list_registry_value_heads(RegistryHive::current_user, k + L"\\missing", 1024), std::nullopt);
}

// The same walk and read_registry_sz work on an HKEY_LOCAL_MACHINE key.
TEST(RegistryWalk, MachineKeys) {
  // A machine-wide key shaped like the machine GUID's, read by the walk.
  test::MachineState state;
  const std::wstring k = L"SOFTWARE\\kestrel-test\\Cryptography";
  const std::wstring guid = L"4c4c4544-0042-3510-8052-b4c04f4e4a32";
  state.string_value(HKEY_LOCAL_MACHINE, k, L"MachineGuid", guid);
  const auto tree = read_registry_tree(RegistryHive::local_machine, k, RegistryWalkLimits{});
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->values.size(), 1u);
  EXPECT_EQ(tree->values[0].name, L"MachineGuid");
  // The walk keeps the stored terminator in text, while read_registry_sz below returns the string
  // without it.
  EXPECT_EQ(tree->values[0].text, guid + L'\0');
  EXPECT_EQ(read_registry_sz(RegistryHive::local_machine, k, L"MachineGuid", 256), guid);
}

}  // namespace
}  // namespace kestrel::platform
