// Registry string reads, against keys the test creates under HKCU.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace kestrel::platform {
namespace {

// The fixture deletes this key before and after each test and creates it anew in between.
constexpr const wchar_t* kTestKey = L"Software\\kestrel-test\\registry";

class RegistryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing first keeps values left behind by an interrupted run out of the test.
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }
  // The size is in bytes. For REG_SZ it includes the terminator, hence (size + 1) *
  // sizeof(wchar_t).
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistryRead, StringValuesOnly) {
  const std::wstring guid = L"{4c4c4544-0042-3510-8052-b4c04f4e4a32}";
  set(L"Guid", REG_SZ, guid.c_str(), static_cast<DWORD>((guid.size() + 1) * sizeof(wchar_t)));
  const DWORD number = 7;
  set(L"Number", REG_DWORD, &number, sizeof number);
  set(L"Expand", REG_EXPAND_SZ, L"%TEMP%", 7 * sizeof(wchar_t));
  const std::wstring long_text(200, L'x');
  set(L"Long", REG_SZ, long_text.c_str(), static_cast<DWORD>((long_text.size() + 1) * sizeof(wchar_t)));
  set(L"Unterminated", REG_SZ, L"abcd", 4 * sizeof(wchar_t));

  struct Case {
    const wchar_t* name;
    std::optional<std::wstring> expected;
  };
  // Only REG_SZ values come back, so Number and Expand give nullopt. Long is 402 bytes with its
  // terminator and gives nullopt under the limit 256, while Guid, at 78 bytes, is read. The
  // unterminated value still comes back as "abcd".
  const Case kCases[] = {
      {L"Guid", guid},          {L"Number", std::nullopt}, {L"Expand", std::nullopt},
      {L"Long", std::nullopt},  {L"Missing", std::nullopt}, {L"Unterminated", std::wstring(L"abcd")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(read_registry_sz(RegistryHive::current_user, kTestKey, c.name, 256), c.expected);
  }
  // A key that does not exist gives nullopt, just as a missing value does.
  EXPECT_EQ(read_registry_sz(RegistryHive::current_user, L"Software\\kestrel-test\\no-such-key", L"Guid", 256),
            std::nullopt);
}

}  // namespace
}  // namespace kestrel::platform
