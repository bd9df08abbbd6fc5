// Folder walks with FindFirstFileExW; file tails with ReadFile.
#include "platform/folders.h"

#include <string>
#include <vector>

#include <windows.h>

#include "platform/detail/folder_walk.h"
#include "platform/unicode.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

using detail::Listing;
using detail::ListResult;

// Paths near MAX_PATH (deep library trees) need the extended-length form.
std::wstring long_form(const std::wstring& path) {
  // Paths under 240 characters or already extended stay as they are; \\server\share becomes
  // \\?\UNC\server\share and C:\x becomes \\?\C:\x. Any other form, such as a relative path, is
  // returned unchanged.
  if (path.size() < 240 || path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

bool is_folder_link(const WIN32_FIND_DATAW& data) {
  // For a reparse point FindFirstFileExW puts the reparse tag in dwReserved0; only junctions
  // (mount points) and symbolic links count as folder links, other reparse points are not marked.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || data.dwReserved0 == IO_REPARSE_TAG_SYMLINK);
}

// One folder's entries, read whole before any is visited, so a walk holds
// one open search at a time.
Listing list_one(const fs::path& folder, int depth) {
  Listing listing;
  std::wstring pattern = folder.wstring();
  // The pattern is the folder, a separator and *, so every entry is listed; a trailing slash of
  // either kind is not doubled.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileExW(long_form(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    const DWORD error = GetLastError();
    // Nothing found is treated as an empty folder rather than an error; access denied and other
    // errors are told apart in the result.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return listing;  // empty
    listing.result = error == ERROR_ACCESS_DENIED ? ListResult::denied : ListResult::failed;
    return listing;
  }
  for (;;) {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      FolderEntry entry;
      entry.path = folder / name;
      entry.name = wide_to_utf8(name);
      entry.depth = depth;
      // Directories get no size or time; device entries are neither directory nor regular and keep
      // the type FolderEntry starts with.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.type = EntryType::directory;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
        entry.type = EntryType::regular;
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const std::uint64_t written =
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        constexpr std::uint64_t kFiletimeAt1970 = 116444736000000000;  // 100 ns ticks from 1601 to 1970
        // Write times at or before 1970 leave modified unset; later ones become whole seconds
        // since 1970, e.g. 116444736000000000 + 15000000000 ticks gives 1500.
        if (written > kFiletimeAt1970) entry.modified = static_cast<std::int64_t>((written - kFiletimeAt1970) / 10000000);
      }
      listing.entries.push_back(std::move(entry));
      listing.links.push_back(is_folder_link(data));
    }
    if (!FindNextFileW(find.get(), &data)) {
      // A FindNextFileW failure other than the normal end marks the listing failed but keeps the
      // entries already read.
      if (GetLastError() != ERROR_NO_MORE_FILES) listing.result = ListResult::failed;
      return listing;
    }
  }
}

}  // namespace

WalkEnd walk_folder(const fs::path& root, int enter_below, const std::function<bool(const FolderEntry&)>& visit) {
  if (GetFileAttributesW(long_form(root.wstring()).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return WalkEnd::denied;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? WalkEnd::missing : WalkEnd::failed;
  }
  return detail::walk_listed(root, enter_below, list_one, visit);
}

bool path_exists(const fs::path& path) {
  return GetFileAttributesW(long_form(path.wstring()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  // Sharing read, write and delete lets the tail be read while another process still writes,
  // renames or deletes the file.
  const ScopedHandle file(CreateFileW(long_form(path.wstring()).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::optional<std::string> result;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0) {
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    // Only the last max_bytes are read: a 1000-byte file with max_bytes 300 is read from offset
    // 700; a shorter file is read whole.
    const std::uint64_t count = total < max_bytes ? total : max_bytes;
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(total - count);
    if (SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
      std::string bytes(static_cast<std::size_t>(count), '\0');
      std::size_t done = 0;
      bool ok = true;
      while (done < bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
          ok = false;
          break;
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += n;
      }
      // A read error gives no result at all, whereas a file that shrank during reading gives the
      // bytes that were read.
      if (ok) {
        bytes.resize(done);
        result = std::move(bytes);
      }
    }
  }
  return result;
}

}  // namespace kestrel::platform
