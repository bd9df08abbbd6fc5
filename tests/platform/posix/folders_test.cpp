// Links in folder walks: typed by their target, never entered.
#include "platform/folders.h"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderWalkPosix, LinksAreVisitedNotEntered) {
  test::TempDir dir("kestrel-links");
  test::write_file(dir / "real" / "inner.txt", "abc");
  fs::create_directories(dir / "walked");
  fs::create_directory_symlink(dir / "real", dir / "walked" / "dirlink");
  fs::create_symlink(dir / "real" / "inner.txt", dir / "walked" / "filelink");
  fs::create_symlink(dir / "nowhere", dir / "walked" / "dangling");
  // A link back up the tree would loop if it were followed.
  fs::create_directory_symlink(dir / "walked", dir / "walked" / "loop");

  std::map<std::string, EntryType> seen;
  EXPECT_EQ(walk_folder(dir / "walked", kEnterAllDepths,
                        [&](const FolderEntry& e) {
                          seen[e.name] = e.type;
                          return true;
                        }),
            WalkEnd::finished);
  EXPECT_EQ(seen, (std::map<std::string, EntryType>{{"dangling", EntryType::other},
                                                    {"dirlink", EntryType::directory},
                                                    {"filelink", EntryType::regular},
                                                    {"loop", EntryType::directory}}));
}

// Runs `check` as an unprivileged user: in a child process that gives up
// the superuser's rights when the tests run as root, for permissions bind.
bool run_unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderWalkPosix, FoldersThatMayNotBeEnteredAreSkipped) {
  test::TempDir dir("kestrel-denied");
  test::write_file(dir / "a" / "locked" / "hidden.txt", "x");
  test::write_file(dir / "a" / "open" / "seen.txt", "x");
  for (const fs::path& p : {dir.path(), dir / "a", dir / "a" / "open"}) ::chmod(p.c_str(), 0755);
  ::chmod((dir / "a" / "open" / "seen.txt").c_str(), 0644);
  ::chmod((dir / "a" / "locked").c_str(), 0);
  const bool ok = run_unprivileged([&] {
    std::map<std::string, int> seen;
    const WalkEnd end = walk_folder(dir / "a", kEnterAllDepths, [&](const FolderEntry& e) {
      ++seen[e.name];
      return true;
    });
    const WalkEnd root_end = walk_folder(dir / "a" / "locked", 0, [](const FolderEntry&) { return true; });
    return end == WalkEnd::finished &&
           seen == std::map<std::string, int>{{"locked", 1}, {"open", 1}, {"seen.txt", 1}} &&
           root_end == WalkEnd::denied;
  });
  ::chmod((dir / "a" / "locked").c_str(), 0700);
  // The locked folder is listed but not entered; a walk that starts in it is denied.
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace kestrel::platform
