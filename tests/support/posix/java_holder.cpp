// The JVM holder: javac once per test program, then one JVM per holder.
#include "support/posix/java_holder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

// The environment handed to each spawned javac and java, so the children get the test program's
// variables, including the PATH that posix_spawnp searches.
extern char** environ;

namespace kestrel::test {
namespace {

// Java source written out and compiled once: main reads the ballast size in MiB (args[0], made
// into four quarter-MiB pieces per MiB), the ballast kind ("heap" selects the mixed kind, anything
// else the plain one), then each reversed marker, which it turns back round. It prints "ready",
// then reads standard input until end-of-file before printing a number and exiting.
constexpr char kSource[] = R"(public class MarkerHolder {
  static final String[] WORDS = {"net", "minecraft", "client", "render", "entity", "world", "block", "java",
      "lang", "util", "Object", "String", "Map", "List", "model", "texture", "chunk", "player", "inventory",
      "network", "packet", "handler", "event", "config", "loader", "mixin", "field_70165", "method_5773"};

  // One quarter-MiB piece of ballast: uniform bytes, or (heap-like) one of
  // identifier text, UTF-16 text, small numbers and references, zeros,
  // noise.
  static byte[] piece(int i, boolean heapLike, java.util.Random random) {
    byte[] b = new byte[1 << 18];
    if (!heapLike) {
      java.util.Arrays.fill(b, (byte) (i | 1));
      return b;
    }
    int n = 0;
    switch (i % 8) {
      case 0: case 1: case 2:
        while (n < b.length) {
          byte[] w = WORDS[random.nextInt(WORDS.length)].getBytes(java.nio.charset.StandardCharsets.ISO_8859_1);
          for (int k = 0; k < w.length && n < b.length; k++) b[n++] = w[k];
          if (n < b.length) b[n++] = (byte) "/.;$ (".charAt(random.nextInt(6));
        }
        break;
      case 3:
        while (n + 1 < b.length) {
          b[n] = (byte) ('a' + random.nextInt(26));
          n += 2;
        }
        break;
      case 4: case 5:
        while (n + 3 < b.length) {
          int v = random.nextInt(1 << 20);
          b[n] = (byte) v; b[n + 1] = (byte) (v >> 8); b[n + 2] = (byte) (v >> 16);
          n += 4;
        }
        break;
      case 6:
        break;
      default:
        random.nextBytes(b);
    }
    return b;
  }

  public static void main(String[] args) throws Exception {
    // Quarter-MiB arrays: small enough not to need regions of their own.
    int pieces = 4 * Integer.parseInt(args[0]);
    boolean heapLike = args[1].equals("heap");
    java.util.Random random = new java.util.Random(42);
    byte[][] ballast = new byte[pieces][];
    for (int i = 0; i < pieces; i++) ballast[i] = piece(i, heapLike, random);
    StringBuilder held = new StringBuilder();
    for (int i = 2; i < args.length; i++) held.append(new StringBuilder(args[i]).reverse()).append('\n');
    String markers = held.toString();
    System.out.println("ready");
    System.out.flush();
    while (System.in.read() >= 0) {}
    System.out.println(markers.length() + ballast.length);
  }
}
)";

// Runs argv with posix_spawnp, which searches PATH for argv[0], and waits for it to end. Returns
// its exit status, or -1 when it cannot start or does not exit normally. For example, javac
// exiting with status 1 gives 1, which classes() treats as a failure.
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

// The folder holding MarkerHolder.class, compiled on first use; empty when
// javac is missing or fails.
const std::filesystem::path& classes() {
  // Function-local statics, so the folder is made and javac runs once per test program, on the
  // first JavaHolder; TempDir's destructor removes the folder when the program exits.
  static TempDir dir("kestrel-java-holder");
  static const bool compiled = [] {
    write_file(dir / "MarkerHolder.java", kSource);
    return run({"javac", "-d", dir.path().string(), (dir / "MarkerHolder.java").string()}) == 0;
  }();
  // A static empty path, so the returned reference stays valid whether or not compiling worked.
  static const std::filesystem::path none;
  return compiled ? dir.path() : none;
}

}  // namespace

JavaHolder::JavaHolder(const std::vector<std::string>& markers, int ballast_mib, const std::string& heap,
                       Ballast ballast) {
  const std::filesystem::path& dir = classes();
  if (dir.empty()) {
    problem_ = "javac is missing or failed (scripts/bootstrap.sh installs a JDK)";
    return;
  }
  // `in` carries the parent's writes to the child's standard input, and `out` carries the child's
  // standard output back. If either pipe fails, the holder stays not ready and problem_ stays
  // empty.
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, in[0] becomes fd 0 and out[1] becomes fd 1, and the parent's ends are closed.
  // Without closing in[1] there, the JVM would hold its own input open and never see end-of-file.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // -Xms and -Xmx both get `heap`, so the heap has a fixed size. For example, heap "256m" with
  // ballast_mib 64 gives "-Xms256m -Xmx256m -cp <dir> MarkerHolder 64 plain".
  std::vector<std::string> argv = {"java", "-Xms" + heap, "-Xmx" + heap, "-cp", dir.string(), "MarkerHolder",
                                   std::to_string(ballast_mib), ballast == Ballast::heap_like ? "heap" : "plain"};
  // Taken by value, so reversing leaves the caller's markers as they were: "abc" is passed as
  // "cba".
  for (std::string m : markers) {
    std::reverse(m.begin(), m.end());
    argv.push_back(m);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "java", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. Without closing out[1], the read loop below would never
  // see end-of-file if the JVM ended before printing "ready".
  close(in[0]);
  close(out[1]);
  // Kept even when the spawn fails, so the destructor closes it.
  stdin_ = in[1];
  if (rc != 0) {
    pid_ = 0;
    close(out[0]);
    problem_ = "java could not be started";
    return;
  }
  // Reads one byte at a time until "ready\n" appears or the pipe reaches end-of-file. Whatever
  // came before is kept for the problem message.
  std::string said;
  char c = 0;
  while (said.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
  ready_ = said.find("ready\n") != std::string::npos;
  if (!ready_) problem_ = "the JVM ended before it was ready: " + said;
  close(out[0]);
}

// Closing stdin_ first ends the JVM's read loop so that it exits; only then does waitpid reap it.
// Waiting first would block forever, because the JVM waits on its input.
JavaHolder::~JavaHolder() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace kestrel::test
