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

// The process's own environment, which spawn copies as the base for every child's environment.
extern char** environ;

namespace kestrel::e2e {
namespace fs = std::filesystem;

namespace {

// Starts argv[0] in a process group of its own, standard input from
// /dev/null, both output streams into pipes. The pid, or -1 with the reason
// in error.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int& out_fd,
          int& err_fd, std::string& error) {
  // A std::map holds one value per name, so each entry in env replaces the inherited value of the
  // same name, and the result comes out sorted by name.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    // Entries without '=' are dropped, and only the first '=' splits, so "A=b=c" gives A the value
    // "b=c".
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value means unset, so this function can never give a child a variable set to the
    // empty string.
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and cargv hold pointers into env_strings and args, so those vectors must stay alive and
  // unchanged until posix_spawnp returns.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The copy is needed because data() on the const strings in argv would give const char*, while
  // posix_spawnp takes char*.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of any other child started at the same time; dup2 onto 1
  // and 2 clears the flag on the child's copies, so the child still has its output streams.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child lead a new group whose id is its pid, which is what lets kill(-pid)
  // reach it and everything it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for a bare name such as "wine". It returns an error number instead
  // of setting errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends; otherwise read() would never see end of file, even after
  // every child had closed its own copy.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  return pid;
}

// Only one of the two fields is set: a signalled process keeps exit_code at -1, and a normal exit
// keeps term_signal at 0.
void record_status(int status, RunResult& result) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      std::chrono::seconds timeout) {
  RunResult result;
  int out_fd = -1, err_fd = -1;
  const pid_t pid = spawn(argv, env, out_fd, err_fd, result.err);
  // When the start fails, result.err holds the reason and exit_code stays -1.
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  // A program may leave a background process holding the pipes (under Wine,
  // a wineserver that the first program started), so stop reading shortly
  // after the program itself has exited.
  bool exited = false;
  int status = 0;
  auto exited_at = std::chrono::steady_clock::time_point{};
  // The loop ends when both streams reach end of file, when the 2-second grace period after exit
  // runs out, or when the deadline passes.
  while (open_fds > 0) {
    const auto now = std::chrono::steady_clock::now();
    // This is a non-blocking check, so the loop keeps draining the pipes while the program runs;
    // the first time it sees the exit is when the grace period starts.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      exited_at = now;
    }
    if (exited && now - exited_at > std::chrono::seconds(2)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // On timeout the whole process group is killed, and the blocking waitpid after the loop then
    // reaps the program.
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    // Each poll waits at most 100 ms, so the exit check and the deadline are looked at again
    // often: with 250 ms left it waits 100 ms, with 40 ms left it waits 40 ms. EINTR simply goes
    // round again.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count too, because a closed pipe may report only those; the read that
      // follows then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        // A read of 0 bytes (end of file) or a failed read retires the stream; setting fd to -1
        // makes poll ignore that entry from then on.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // If the exit was already collected inside the loop, status holds it; otherwise this waitpid
  // blocks until the program ends.
  if (!exited) waitpid(pid, &status, 0);
  record_status(status, result);
  return result;
}

BackgroundProcess::BackgroundProcess(int pid, int out_fd, int err_fd, bool kill_group)
    : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), kill_group_(kill_group) {
  // The thread captures this, so the object must stay at one address for its whole life; copying
  // is deleted.
  reader_ = std::thread([this] { read_loop(); });
}

// The program is killed first so it stops writing. Joining the reader before the members are
// destroyed keeps it from touching a destroyed mutex or result_.
BackgroundProcess::~BackgroundProcess() {
  kill();
  // Processes the program started (Wine's own services) may still hold the
  // pipes: stop reading once they fall silent.
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
}

// This works like the loop in run_process but has no deadline: it runs until both streams reach
// end of file, or until stop_reading_ is set and a 200 ms poll finds nothing to read.
void BackgroundProcess::read_loop() {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    const int ready = poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && stop_reading_) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // The lock covers both appending and closing, because out(), err() and wait_for_output read
      // result_ from other threads.
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) {
        (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    // Waiters are woken after every poll round, including rounds that time out, so a waiting
    // predicate is re-checked at least every 200 ms.
    changed_.notify_all();
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // streams_closed_ is set under the lock; this lets wait_for_output and wait stop waiting once no
  // more output can arrive.
  streams_closed_ = true;
  changed_.notify_all();
}

// A copy is returned, because the reader thread keeps appending to result_.
std::string BackgroundProcess::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_.out;
}

std::string BackgroundProcess::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_.err;
}

bool BackgroundProcess::wait_for_output(const std::function<bool(const std::string&)>& ready,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns true when the streams close, so ready is checked once more: if the output
  // closed without ever satisfying it, the result is false.
  return changed_.wait_for(lock, timeout, [&] { return ready(result_.out) || streams_closed_; }) &&
         ready(result_.out);
}

bool BackgroundProcess::reap(bool block) {
  // exited_ caches the outcome, because a pid can be waited for only once.
  if (exited_) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // ECHILD means there is no child left to wait for, and it counts as gone. status then stays 0,
  // which record_status reads as a normal exit with code 0.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_status(status, result_);
    exited_ = true;
  }
  return exited_;
}

bool BackgroundProcess::running() { return !reap(false); }

void BackgroundProcess::kill() {
  // If the program has already ended, no signal is sent, so a recycled pid is never signalled.
  if (reap(false)) return;
  ::kill(kill_group_ ? -pid_ : pid_, SIGKILL);
  reap(true);
}

std::optional<RunResult> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The exit is checked every 20 ms until the deadline, because the reader thread, not this one,
  // owns the pipes.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The output that was still in the pipes.
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait for the reader to reach end of file is capped at 5 s; after that, result_ is returned
  // with whatever output has arrived.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return streams_closed_; });
  return result_;
}

std::unique_ptr<BackgroundProcess> start_process(const std::vector<std::string>& argv,
                                                 const std::map<std::string, std::string>& env, bool kill_group) {
  int out_fd = -1, err_fd = -1;
  std::string error;
  const pid_t pid = spawn(argv, env, out_fd, err_fd, error);
  // Unlike run_process, a failure to start is thrown as std::runtime_error instead of being
  // returned in a result.
  if (pid < 0) throw std::runtime_error(error);
  return std::make_unique<BackgroundProcess>(pid, out_fd, err_fd, kill_group);
}

void Target::reset_user_data() const {
  std::error_code ec;
  // The error_code overload means a folder that is not there (the usual first case) raises
  // nothing.
  fs::remove_all(home() / ".kestrelchecker", ec);
}

namespace {

fs::path copy_executable(const fs::path& exe, const fs::path& dir) {
  const fs::path copy = dir / exe.filename();
  // An existing copy is reused as it is, even if the executable has since changed.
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
    // Only HOME is changed; every other variable is inherited from the test process.
    return run_process(argv, {{"HOME", home_.path().string()}}, timeout);
  }
  RunResult run_helper(const std::string& helper, const std::vector<std::string>& args) const override {
    std::vector<std::string> argv = {(exe_.parent_path() / "tests" / helper).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // No timeout is passed, so the 300 s default applies.
    return run_process(argv, {{"HOME", home_.path().string()}});
  }
  RunResult run_copy_in(const fs::path& dir, const std::vector<std::string>& args,
                        std::chrono::seconds timeout) const override {
    std::vector<std::string> argv = {copy_executable(exe_, dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {{"HOME", home_.path().string()}}, timeout);
  }
  std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& env) const override {
    std::vector<std::string> argv = {exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // No desktop: nothing is opened in a browser.
    std::map<std::string, std::string> all = {{"HOME", home_.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    for (const auto& [k, v] : env) all[k] = v;
    return start_process(argv, all, true);
  }

 private:
  fs::path exe_;
  test::TempDir home_;
};

class WineTarget final : public Target {
 public:
  WineTarget(fs::path exe, fs::path prefix) : exe_(std::move(exe)), prefix_(std::move(prefix)) {
    // Any user folder other than Public is taken; with several, the last one the iterator visits
    // wins, and the iteration order is unspecified. A missing users folder makes
    // directory_iterator throw.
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
    // lexically_relative gives an empty path when no relative form exists, and a path starting
    // with ".." when p lies outside drive_c.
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
  std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& extra) const override {
    // "wine" replaces itself with the program: the pid is the program's.
    std::vector<std::string> argv = {"wine", exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> all = env();
    for (const auto& [k, v] : extra) all[k] = v;
    return start_process(argv, all, false);
  }

 private:
  std::map<std::string, std::string> env() const {
    // WINEDEBUG=-all keeps Wine's own diagnostics out of the captured stderr; an empty DISPLAY
    // unsets it.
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
    // The path is made absolute against the current directory at this point, so a later change of
    // directory does not affect it.
    return std::make_unique<NativeTarget>(fs::absolute(exe));
  }
  if (name == "windows") {
    const char* exe = std::getenv("KESTREL_WINDOWS_EXE");
    const char* prefix = std::getenv("KESTREL_WINE_PREFIX");
    if (exe == nullptr || prefix == nullptr || !fs::exists(exe) || !fs::exists(prefix)) return nullptr;
    return std::make_unique<WineTarget>(fs::absolute(exe), fs::absolute(prefix));
  }
  // Any other name gives null, just like a build that is not available.
  return nullptr;
}

}  // namespace kestrel::e2e
