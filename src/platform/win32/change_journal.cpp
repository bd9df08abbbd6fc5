// The change journal through DeviceIoControl on the volume device.
//
// Not testable under Wine: it has no journal, FSCTL_QUERY_USN_JOURNAL fails
// there and every volume is skipped. The records are parsed and judged by
// portable code (traces/usn_records.h) tested on assembled buffers.
#include "platform/change_journal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

constexpr DWORD kReadBufferBytes = 131072;

// Opening a volume for its journal is allowed to backup operators; enabling
// the privilege is best effort.
void enable_backup_privilege() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
  ScopedHandle token(raw);
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &tp.Privileges[0].Luid)) return;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof(tp), nullptr, nullptr);
}

HANDLE open_volume(char drive_letter) {
  std::wstring name = L"\\\\.\\";
  name += static_cast<wchar_t>(static_cast<unsigned char>(drive_letter));
  if (name.back() != L':') name += L':';
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
  }
  return h;
}

}  // namespace

std::string logical_drive_letters() {
  const DWORD mask = GetLogicalDrives();
  std::string letters;
  for (int bit = 0; bit < 26; ++bit) {
    if (mask & (DWORD{1} << bit)) letters += static_cast<char>('A' + bit);
  }
  return letters;
}

JournalReadEnd read_change_journal(char drive_letter, const JournalBufferFn& on_buffer) {
  enable_backup_privilege();
  ScopedHandle volume(open_volume(drive_letter));
  if (!volume.valid()) return JournalReadEnd{false, static_cast<std::uint32_t>(GetLastError()), false};

  // The version-0 layouts (MinGW names them without the suffix); a version-0
  // read request makes the system answer with version-2 records.
  USN_JOURNAL_DATA journal{};
  DWORD returned = 0;
  if (!DeviceIoControl(volume.get(), FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof(journal), &returned,
                       nullptr)) {
    return JournalReadEnd{false, static_cast<std::uint32_t>(GetLastError()), false};
  }
  JournalReadEnd end{true, 0, false};
  if (journal.FirstUsn >= journal.NextUsn) return end;

  READ_USN_JOURNAL_DATA request{};
  request.StartUsn = journal.FirstUsn;
  request.ReasonMask = 0xFFFFFFFF;
  request.ReturnOnlyOnClose = 0;
  request.Timeout = 0;
  request.BytesToWaitFor = 0;
  request.UsnJournalID = journal.UsnJournalID;

  std::vector<char> buffer(kReadBufferBytes);
  for (;;) {
    returned = 0;
    if (!DeviceIoControl(volume.get(), FSCTL_READ_USN_JOURNAL, &request, sizeof(request), buffer.data(),
                         kReadBufferBytes, &returned, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) end = JournalReadEnd{true, static_cast<std::uint32_t>(error), true};
      break;
    }
    if (returned < 9) break;
    USN next = 0;
    std::memcpy(&next, buffer.data(), sizeof(next));
    if (next <= request.StartUsn) break;
    if (!on_buffer(std::string_view(buffer.data(), returned))) break;
    if (next >= journal.NextUsn) break;
    request.StartUsn = next;
  }
  return end;
}

}  // namespace kestrel::platform
