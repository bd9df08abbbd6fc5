// Folder walks with opendir/readdir and fstatat; file tails with pread.
#include "platform/folders.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/detail/folder_walk.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

using detail::Listing;
using detail::ListResult;

// One folder's entries, read whole before any is visited, so a walk holds
// one open folder at a time. Links are typed by their target.
Listing list_one(const fs::path& folder, int depth) {
  Listing listing;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // opendir's errno sets a refused permission (denied) apart from every other failure.
    listing.result = (errno == EACCES || errno == EPERM) ? ListResult::denied : ListResult::failed;
    return listing;
  }
  const int fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end of the folder and on error, so errno is cleared first
    // and only a set errno marks an error.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      // Entries read before the error stay in the listing; only its result is marked failed.
      if (errno != 0) listing.result = ListResult::failed;
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.path = folder / name;
    entry.name = name;
    entry.depth = depth;
    bool link = false;
    struct stat st {};
    // fstatat works relative to the open folder's descriptor, and AT_SYMLINK_NOFOLLOW first shows
    // whether the entry itself is a link.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that cannot be stat'ed is still listed: its zeroed mode matches neither test
      // below, so it keeps the entry's default type.
      st = {};
    } else if (S_ISLNK(st.st_mode)) {
      link = true;
      if (::fstatat(fd, d->d_name, &st, 0) != 0) st = {};  // a dangling link
    }
    if (S_ISDIR(st.st_mode)) {
      entry.type = EntryType::directory;
    } else if (S_ISREG(st.st_mode)) {
      entry.type = EntryType::regular;
      // Size and modified time are filled in only for regular files, links to them included.
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.modified = static_cast<std::int64_t>(st.st_mtime);
    }
    listing.entries.push_back(std::move(entry));
    // links runs parallel to entries, index for index.
    listing.links.push_back(link);
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

WalkEnd walk_folder(const fs::path& root, int enter_below, const std::function<bool(const FolderEntry&)>& visit) {
  struct stat st {};
  // stat follows a link at the root; ENOENT or ENOTDIR (a component is not a folder) reports the
  // root as missing rather than failed.
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == EACCES || errno == EPERM) return WalkEnd::denied;
    return errno == ENOENT || errno == ENOTDIR ? WalkEnd::missing : WalkEnd::failed;
  }
  return detail::walk_listed(root, enter_below, list_one, visit);
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> read_file_tail(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  // Only a regular file is read; a folder or device leaves the result empty.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For example, a 10000-byte file with max_bytes 4096 gives count 4096, read starting at offset
    // 5904.
    const std::uint64_t count = size < max_bytes ? size : max_bytes;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(size - count + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<std::size_t>(n);
    }
    if (ok) {
      // If the file shrank, fewer than count bytes arrived and the string is cut to what was read.
      bytes.resize(done);
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace kestrel::platform
