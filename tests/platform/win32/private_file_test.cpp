// Secret files on Windows: nobody but the user (and the system itself) has
// an entry in the file's access list. Wine keeps no access lists of its own
// and answers with one derived from the Unix mode (the user and SYSTEM);
// Windows keeps the single entry the file is created with.
#include "platform/private_file.h"

#include <string>

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring out;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    out = sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return out;
}

TEST(PrivateFile, OnlyTheUserMayReadIt) {
  test::TempDir dir;
  const auto path = dir / "secret";
  test::write_file(path, "old");
  ASSERT_TRUE(platform::write_private_file(path, "token\n"));
  EXPECT_EQ(test::read_file(path), "token\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.tmp"));

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);  // a null list would let everyone in
  const std::wstring user = current_user_sid();
  ASSERT_FALSE(user.empty());
  bool user_allowed = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const std::wstring sid = sid_text(const_cast<DWORD*>(&entry->SidStart));
    SCOPED_TRACE(std::string(sid.begin(), sid.end()));
    EXPECT_TRUE(sid == user || sid == L"S-1-5-18");  // the user, or SYSTEM
    if (sid == user) user_allowed = true;
  }
  EXPECT_TRUE(user_allowed);
  LocalFree(sd);
}

}  // namespace
}  // namespace kestrel
