// The two builds of the program as a user runs them: the Linux executable
// with its own HOME, and the Windows executable under Wine in the build's
// prefix. End-to-end tests run the same case against both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::e2e {

struct RunResult {
  int exit_code = -1;      // valid when the process exited normally
  int term_signal = 0;     // non-zero when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts argv[0] with the given environment changes (an empty value unsets
// the variable), waits up to `timeout`, collects both output streams.
RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {},
                      std::chrono::seconds timeout = std::chrono::seconds(300));

// A program left running in the background (a server): its output is
// collected as it comes; it is killed when the object dies.
class BackgroundProcess {
 public:
  // kill_group: SIGKILL reaches the process group the program leads, not
  // only the program (never for Wine, whose server may be in that group).
  BackgroundProcess(int pid, int out_fd, int err_fd, bool kill_group);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  std::string out() const;
  std::string err() const;
  // Waits until ready(stdout so far) holds; false when the time runs out or
  // the program ends first.
  bool wait_for_output(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout);
  bool running();
  // SIGKILL, then waits for the program to be gone.
  void kill();
  // Waits for the program to end by itself; none when the time runs out.
  std::optional<RunResult> wait(std::chrono::milliseconds timeout);

 private:
  void read_loop();
  bool reap(bool block);

  int pid_;
  int out_fd_;
  int err_fd_;
  bool kill_group_;
  bool exited_ = false;
  RunResult result_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool streams_closed_ = false;
  std::atomic<bool> stop_reading_{false};
  std::thread reader_;
};

// Starts argv[0] in the background with the given environment changes (as
// for run_process).
std::unique_ptr<BackgroundProcess> start_process(const std::vector<std::string>& argv,
                                                 const std::map<std::string, std::string>& env, bool kill_group);

class Target {
 public:
  virtual ~Target() = default;
  virtual std::string name() const = 0;
  // The profile folder the program sees, as a Linux path.
  virtual std::filesystem::path home() const = 0;
  // A Linux path as the program must be given it on its command line.
  virtual std::string arg_path(const std::filesystem::path& linux_path) const = 0;
  // Runs the main executable (or a helper program built beside its tests).
  virtual RunResult run(const std::vector<std::string>& args,
                        std::chrono::seconds timeout = std::chrono::seconds(300)) const = 0;
  virtual RunResult run_helper(const std::string& helper, const std::vector<std::string>& args) const = 0;
  // Runs a copy of the main executable placed in `dir` (copied there on
  // first use), so that files read from beside the executable can be laid
  // out per test.
  virtual RunResult run_copy_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                std::chrono::seconds timeout = std::chrono::seconds(300)) const = 0;
  // Starts the main executable in the background (a server that runs until
  // it is killed); env adds to or unsets in the target's environment.
  virtual std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& args,
                                                   const std::map<std::string, std::string>& env = {}) const = 0;
  // The folder of the executable, as a Linux path.
  virtual std::filesystem::path exe_dir() const = 0;

  std::filesystem::path logs_dir() const { return home() / ".kestrelchecker" / "logs"; }
  // Removes the per-user data folder, so each case starts from nothing.
  void reset_user_data() const;
};

// "native" or "windows"; null when that build is not available (the test
// is then skipped).
std::unique_ptr<Target> make_target(const std::string& name);

}  // namespace kestrel::e2e

#include <gtest/gtest.h>

namespace kestrel::e2e {

// A test run once per build ("native", "windows"); skipped for a build that
// was not made available through KESTREL_NATIVE_EXE, or KESTREL_WINDOWS_EXE
// and KESTREL_WINE_PREFIX.
class TargetTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    target_ = make_target(GetParam());
    if (!target_) GTEST_SKIP() << "the " << GetParam() << " build is not available";
    target_->reset_user_data();
  }
  const Target& target() const { return *target_; }

 private:
  std::unique_ptr<Target> target_;
};

}  // namespace kestrel::e2e

#define KESTREL_E2E_ON_BOTH_TARGETS(suite)                                              \
  INSTANTIATE_TEST_SUITE_P(Targets, suite, ::testing::Values("native", "windows"), \
                           [](const ::testing::TestParamInfo<std::string>& i) { return i.param; })
