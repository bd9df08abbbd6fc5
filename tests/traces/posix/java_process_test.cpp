// The Java phase against a real JVM: a small Java program, compiled here,
// holds markers in a string while the scanner samples the running process
// through /proc.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_memory.h"
#include "support/temp_dir.h"
#include "traces/java_memory.h"

extern char** environ;

namespace kestrel {
namespace {

constexpr char kHolderSource[] = R"(public class MarkerHolder {
  public static void main(String[] args) throws Exception {
    StringBuilder held = new StringBuilder();
    for (String a : args) held.append(a).append('\n');
    String markers = held.toString();
    System.out.println("ready");
    System.out.flush();
    while (System.in.read() >= 0) {}
    System.out.println(markers.length());
  }
}
)";

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A JVM running MarkerHolder with the given arguments, stopped (stdin
// closed, then reaped) when the object dies.
class JavaHolder {
 public:
  JavaHolder(const std::filesystem::path& classes, const std::vector<std::string>& markers) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {"java", "-cp", classes.string(), "MarkerHolder"};
    argv.insert(argv.end(), markers.begin(), markers.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "java", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = 0;
      close(out[0]);
      return;
    }
    // Wait for the program to say it holds the markers.
    std::string said;
    char c = 0;
    while (said.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    ready_ = said.find("ready\n") != std::string::npos;
    close(out[0]);
  }
  ~JavaHolder() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  JavaHolder(const JavaHolder&) = delete;
  JavaHolder& operator=(const JavaHolder&) = delete;

  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  bool ready_ = false;
};

TEST(JavaProcessScan, FindsMarkersInARunningJvm) {
  test::TempDir dir("kestrel-java");
  {
    std::FILE* f = std::fopen((dir / "MarkerHolder.java").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kHolderSource, f);
    std::fclose(f);
  }
  ASSERT_EQ(run({"javac", "-d", dir.path().string(), (dir / "MarkerHolder.java").string()}), 0)
      << "a JDK (javac) is needed: scripts/bootstrap.sh installs one";

  // Markers in the case a cheat would write them; the JVM itself holds
  // none of these.
  JavaHolder jvm(dir.path(), {"CortexClient", "dreamPool", "2023/10/04:16:07:05"});
  ASSERT_TRUE(jvm.ready());

  const std::string path = "Java PID " + std::to_string(jvm.pid());
  std::vector<std::string> mine;
  for (const ScanHit& hit : scan_java_processes()) {
    if (hit.path == path) mine.push_back(hit.threat_name + " | " + hit.description);
  }
  // Other rows (the agent and instrumentation classes every JVM loads) may
  // match too; these three must.
  const std::vector<std::string> expected = {
      "Cortex Client | Cortex client — cortexclient",
      "DreamPoolHack | DreamPool — dreampool",
      "DPS Reference | DPS метка (справка, не для бана): 2023/10/04:16:07:05",
  };
  for (const std::string& e : expected) {
    EXPECT_NE(std::find(mine.begin(), mine.end(), e), mine.end()) << e;
  }
}

TEST(JavaProcessScan, ProcessesThatCannotBeReadYieldNoSample) {
  // A process that has exited (and been reaped) cannot be opened.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(platform::sample_process_memory(static_cast<unsigned long>(pid), {}).has_value());
}

TEST(JavaProcessScan, SampleRespectsItsLimits) {
  // This test program's own memory: every region contributes at most one
  // chunk, and no region starts once the sample passes the stop size.
  platform::MemorySampleLimits limits;
  limits.chunk_bytes = 4096;
  limits.stop_above = 20000;
  const auto sample = platform::sample_process_memory(static_cast<unsigned long>(getpid()), limits);
  ASSERT_TRUE(sample.has_value());
  EXPECT_GT(sample->size(), limits.stop_above);
  EXPECT_LE(sample->size(), limits.stop_above + limits.chunk_bytes);

  limits.max_regions = 1;
  const auto one = platform::sample_process_memory(static_cast<unsigned long>(getpid()), limits);
  ASSERT_TRUE(one.has_value());
  EXPECT_LE(one->size(), limits.chunk_bytes);
}

}  // namespace
}  // namespace kestrel
