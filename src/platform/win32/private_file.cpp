// A protected DACL with one entry: full control for the user of the process
// token. Nothing is inherited from the folder.
#include "platform/private_file.h"

#include <string>

#include <windows.h>
#include <sddl.h>

#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

// "O:<sid>D:P(A;;FA;;;<sid>)" for the user running this process.
std::wstring user_only_sddl() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return {};
  DWORD size = 0;
  // A first call with no buffer only reports the size TokenUser needs, and the second call fills a
  // buffer of exactly that size.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LocalMemory sid_text;
  // The SID text is allocated by the system with LocalAlloc, and sid_text frees it with LocalFree
  // when it leaves scope.
  if (!ConvertSidToStringSidW(user->User.Sid, reinterpret_cast<LPWSTR*>(sid_text.receive()))) return {};
  const std::wstring sid = static_cast<const wchar_t*>(sid_text.get());
  return L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
}

}  // namespace

bool write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring sddl = user_only_sddl();
  // Any failure while building the descriptor text yields an empty string, so nothing is written
  // without the user-only DACL.
  if (sddl.empty()) return false;
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.receive(),
                                                            nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor.get(), FALSE};
  const std::wstring tmp = path.wstring() + L".tmp";
  // CREATE_NEW fails when the file already exists, so a temporary file left over from an earlier
  // run is removed first.
  DeleteFileW(tmp.c_str());
  bool ok = false;
  {
    // Share mode 0 keeps every other opener out while the bytes are being written.
    const ScopedHandle file(
        CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    ok = true;
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
      // WriteFile takes a DWORD length, so each call writes at most 1 GiB. For example, 3 GiB plus
      // 5 bytes goes out as three full chunks and then one chunk of 5 bytes.
      const DWORD chunk = rest.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest.size());
      DWORD written = 0;
      // A call that writes nothing ends the loop, which would otherwise retry the same bytes
      // without end.
      if (!WriteFile(file.get(), rest.data(), chunk, &written, nullptr) || written == 0) ok = false;
      rest.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(file.get());
  }
  // The handle was closed at the end of the block above. The target is touched only after every
  // byte was written and flushed.
  ok = ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

}  // namespace kestrel::platform
