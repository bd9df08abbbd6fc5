// The two builds of the program, run as a user runs them.
#include "e2e/target.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace kestrel::e2e {
namespace fs = std::filesystem;

RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      std::chrono::seconds timeout) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  // A program may leave a background process holding the pipes (under Wine,
  // a wineserver that the first program started), so stop reading shortly
  // after the program itself has exited.
  bool exited = false;
  int status = 0;
  auto exited_at = std::chrono::steady_clock::time_point{};
  while (open_fds > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      exited_at = now;
    }
    if (exited && now - exited_at > std::chrono::seconds(2)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (!exited) waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

void Target::reset_user_data() const {
  std::error_code ec;
  fs::remove_all(home() / ".kestrelchecker", ec);
}

namespace {

fs::path copy_executable(const fs::path& exe, const fs::path& dir) {
  const fs::path copy = dir / exe.filename();
  if (!fs::exists(copy)) fs::copy_file(exe, copy);
  return copy;
}

class NativeTarget final : public Target {
 public:
  explicit NativeTarget(fs::path exe) : exe_(std::move(exe)), home_("kestrel-e2e-home") {}
  std::string name() const override { return "native"; }
  fs::path home() const override { return home_.path(); }
  std::string arg_path(const fs::path& p) const override { return p.string(); }
  fs::path exe_dir() const override { return exe_.parent_path(); }
  RunResult run(const std::vector<std::string>& args, std::chrono::seconds timeout) const override {
    std::vector<std::string> argv = {exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {{"HOME", home_.path().string()}}, timeout);
  }
  RunResult run_helper(const std::string& helper, const std::vector<std::string>& args) const override {
    std::vector<std::string> argv = {(exe_.parent_path() / "tests" / helper).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {{"HOME", home_.path().string()}});
  }
  RunResult run_copy_in(const fs::path& dir, const std::vector<std::string>& args,
                        std::chrono::seconds timeout) const override {
    std::vector<std::string> argv = {copy_executable(exe_, dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {{"HOME", home_.path().string()}}, timeout);
  }

 private:
  fs::path exe_;
  test::TempDir home_;
};

class WineTarget final : public Target {
 public:
  WineTarget(fs::path exe, fs::path prefix) : exe_(std::move(exe)), prefix_(std::move(prefix)) {
    for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
      const auto n = entry.path().filename().string();
      if (n != "Public" && n != "public" && entry.is_directory()) home_ = entry.path();
    }
    if (home_.empty()) throw std::runtime_error("no user profile in the Wine prefix");
  }
  std::string name() const override { return "windows"; }
  fs::path home() const override { return home_; }
  fs::path exe_dir() const override { return exe_.parent_path(); }
  std::string arg_path(const fs::path& p) const override {
    const fs::path drive_c = prefix_ / "drive_c";
    const auto rel = p.lexically_relative(drive_c);
    std::string out;
    if (!rel.empty() && *rel.begin() != "..") {
      out = "C:\\" + rel.string();
    } else {
      out = "Z:" + p.string();
    }
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  RunResult run(const std::vector<std::string>& args, std::chrono::seconds timeout) const override {
    std::vector<std::string> argv = {"wine", exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env(), timeout);
  }
  RunResult run_helper(const std::string& helper, const std::vector<std::string>& args) const override {
    std::vector<std::string> argv = {"wine", (exe_.parent_path() / "tests" / (helper + ".exe")).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env());
  }
  RunResult run_copy_in(const fs::path& dir, const std::vector<std::string>& args,
                        std::chrono::seconds timeout) const override {
    std::vector<std::string> argv = {"wine", copy_executable(exe_, dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env(), timeout);
  }

 private:
  std::map<std::string, std::string> env() const {
    return {{"WINEPREFIX", prefix_.string()}, {"WINEDEBUG", "-all"}, {"DISPLAY", ""}};
  }
  fs::path exe_;
  fs::path prefix_;
  fs::path home_;
};

}  // namespace

std::unique_ptr<Target> make_target(const std::string& name) {
  if (name == "native") {
    const char* exe = std::getenv("KESTREL_NATIVE_EXE");
    if (exe == nullptr || !fs::exists(exe)) return nullptr;
    return std::make_unique<NativeTarget>(fs::absolute(exe));
  }
  if (name == "windows") {
    const char* exe = std::getenv("KESTREL_WINDOWS_EXE");
    const char* prefix = std::getenv("KESTREL_WINE_PREFIX");
    if (exe == nullptr || prefix == nullptr || !fs::exists(exe) || !fs::exists(prefix)) return nullptr;
    return std::make_unique<WineTarget>(fs::absolute(exe), fs::absolute(prefix));
  }
  return nullptr;
}

}  // namespace kestrel::e2e
