// xdg-open, only when a graphical session exists; its output is discarded.
#include "platform/browser.h"

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestrel::platform {
namespace {

// A set, non-empty DISPLAY or WAYLAND_DISPLAY counts as a graphical session; an empty value counts
// as none.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

void open_in_browser(const std::string& url) {
  if (!has_display()) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams of the child go to /dev/null, so nothing xdg-open prints reaches
  // this console.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs non-const char pointers, so the name and address are copied into strings whose
  // buffers are passed.
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  int status = 0;
  // Blocks until xdg-open exits, which is when the request has been handed over.
  waitpid(pid, &status, 0);
}

}  // namespace kestrel::platform
