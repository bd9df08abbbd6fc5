// The Java phase against real JVMs started by the test (a small Java
// program holds markers as strings far into its heap, or nothing), and the
// region pass over this test program's own memory through /proc.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_memory.h"
#include "support/posix/java_holder.h"
#include "support/temp_dir.h"
#include "traces/java_memory.h"

namespace kestrel {
namespace {

std::vector<std::string> findings_of(const std::vector<ScanHit>& hits, pid_t pid) {
  const std::string path = "Java PID " + std::to_string(pid);
  std::vector<std::string> out;
  for (const ScanHit& hit : hits) {
    if (hit.path == path) out.push_back(hit.threat_name + " | " + hit.description);
  }
  return out;
}

// Where `text` first lies in the process's readable private memory: the
// offset into its region, or -1.
long long offset_in_region(pid_t pid, const std::string& text) {
  long long where = -1;
  std::string last;  // the end of the previous read of the same region
  std::uint64_t region = 0;
  platform::RegionReadOptions options;
  options.max_bytes = std::uint64_t{8} << 30;
  platform::for_each_readable_region(static_cast<unsigned long>(pid), options,
                                     [&](const platform::MemoryChunk& chunk) {
                                       if (chunk.region_base != region || chunk.offset == 0) last.clear();
                                       region = chunk.region_base;
                                       const std::string joined = last + std::string(chunk.bytes);
                                       const std::size_t at = joined.find(text);
                                       if (at != std::string::npos) {
                                         where = static_cast<long long>(chunk.offset - last.size() + at);
                                         return false;
                                       }
                                       last = joined.substr(joined.size() - std::min(joined.size(), text.size()));
                                       return true;
                                     });
  return where;
}

TEST(JavaProcessScan, FindsMarkersFarIntoTheHeapOfARunningJvm) {
  // 300 MiB of ballast first: the markers are made afterwards, far beyond
  // the first 256 KiB of any region (all the old sampler read).
  test::JavaHolder jvm({"CortexClient", "dreamPool", "2023/10/04:16:07:05"}, 300, "512m");
  ASSERT_TRUE(jvm.ready()) << jvm.problem();
  const long long at = offset_in_region(jvm.pid(), "CortexClient");
  ASSERT_GE(at, 0) << "the JVM does not hold the marker where the test expects it";
  EXPECT_GT(at, 4 << 20) << "the marker should lie far into its region";

  const std::vector<std::string> expected = {
      "Cortex Client | Cortex client — cortexclient",
      "DreamPoolHack | DreamPool — dreampool",
      "DPS Reference | DPS метка (справка, не для бана): 2023/10/04:16:07:05",
  };
  // A normal scan's budget covers this JVM whole; so does the phase.
  const auto one = scan_java_process(static_cast<unsigned long>(jvm.pid()), kNormalJavaMemoryBudget);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(findings_of(*one, jvm.pid()), expected);
  EXPECT_EQ(findings_of(scan_java_processes(false), jvm.pid()), expected);
}

TEST(JavaProcessScan, ACleanJvmGivesNoFinding) {
  // The runtime's own images name the agent and instrumentation classes;
  // only the JVM's private memory is read, and a clean JVM holds none of
  // the table's markers there.
  test::JavaHolder jvm({}, 64, "256m");
  ASSERT_TRUE(jvm.ready()) << jvm.problem();
  const auto hits = scan_java_process(static_cast<unsigned long>(jvm.pid()), kDeepJavaMemoryBudget);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(findings_of(*hits, jvm.pid()), std::vector<std::string>{});
}

TEST(JavaProcessScan, ProcessesThatCannotBeReadAreSkipped) {
  // A process that has exited (and been reaped) cannot be opened.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(platform::for_each_readable_region(static_cast<unsigned long>(pid), {}, [](const auto&) {
                 return true;
               }).has_value());
  EXPECT_FALSE(scan_java_process(static_cast<unsigned long>(pid), kNormalJavaMemoryBudget).has_value());
}

TEST(RegionPass, BoundsAndOrderOfOneProcess) {
  // This test program's own memory, with 16 MiB more of it in use.
  const std::vector<char> in_use(16 << 20, 'x');
  const auto self = static_cast<unsigned long>(getpid());
  struct Case {
    const char* name;
    std::uint64_t max_bytes;
    bool past_deadline;
    int stop_after;  // reads; 0: never
    bool budget_cut, deadline_cut, stopped;
  };
  const Case kCases[] = {
      {"the byte budget", 3 << 20, false, 0, true, false, false},
      {"a deadline already past", 1 << 30, true, 0, false, true, false},
      {"the visitor stops", 1 << 30, false, 3, false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::RegionReadOptions options;
    options.max_bytes = c.max_bytes;
    options.read_size = 64 << 10;
    if (c.past_deadline) options.deadline = std::chrono::steady_clock::now();
    std::uint64_t seen = 0;
    int reads = 0;
    std::uint64_t last_size = 0;
    std::uint64_t region = 0, next_offset = 0;
    bool in_order = true;
    const auto summary = platform::for_each_readable_region(self, options, [&](const platform::MemoryChunk& chunk) {
      in_order = in_order && chunk.bytes.size() <= options.read_size && chunk.region_size >= last_size &&
                 (chunk.region_base != region || chunk.offset >= next_offset);
      last_size = chunk.region_size;
      region = chunk.region_base;
      next_offset = chunk.offset + chunk.bytes.size();
      seen += chunk.bytes.size();
      return ++reads != c.stop_after;
    });
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(in_order) << "regions smallest first, each read in order and no larger than asked";
    EXPECT_EQ(summary->bytes_read, seen);
    EXPECT_LE(seen, c.max_bytes);
    EXPECT_EQ(summary->budget_cut, c.budget_cut);
    EXPECT_EQ(summary->deadline_cut, c.deadline_cut);
    EXPECT_EQ(summary->stopped, c.stopped);
    if (c.budget_cut) {
      EXPECT_EQ(seen, c.max_bytes);
    }
    if (c.past_deadline) {
      EXPECT_EQ(seen, 0u);
    }
    if (c.stop_after > 0) {
      EXPECT_EQ(reads, c.stop_after);
    }
    EXPECT_GT(summary->regions_listed, 0u);
    EXPECT_GT(summary->bytes_listed, 0u);
  }
}

TEST(RegionPass, ReadsPrivateAnonymousMemoryButNoMappedFile) {
  // A text made at run time in anonymous memory of its own (reversed in
  // the source, so the program file holds no copy), and a file mapped
  // read-only and copy-on-write, as the JVM maps its class-data archive.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* scratch = static_cast<char*>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(scratch, MAP_FAILED);
  const char reversed[] = "suomynona-ni-reklam-lortset";
  const std::size_t n = sizeof(reversed) - 1;
  for (std::size_t i = 0; i < n; ++i) scratch[i] = reversed[n - 1 - i];
  const std::string_view anonymous(scratch, n);

  test::TempDir dir;
  const auto file = dir / "archive.bin";
  test::write_file(file, std::string(4 * page, 'x'));
  FILE* f = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  void* read_only = mmap(nullptr, 4 * page, PROT_READ, MAP_PRIVATE, fileno(f), 0);
  void* copy_on_write = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(f), 0);
  ASSERT_NE(read_only, MAP_FAILED);
  ASSERT_NE(copy_on_write, MAP_FAILED);
  static_cast<char*>(copy_on_write)[0] = 'y';  // a private copy of the page now exists

  const auto covers = [](const platform::MemoryChunk& chunk, const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return chunk.region_base <= at && at < chunk.region_base + chunk.region_size;
  };
  bool saw_anonymous = false, saw_mapped = false;
  const auto summary = platform::for_each_readable_region(
      static_cast<unsigned long>(getpid()), {}, [&](const platform::MemoryChunk& chunk) {
        saw_anonymous = saw_anonymous || (covers(chunk, scratch) && chunk.bytes.find(anonymous) != std::string_view::npos);
        saw_mapped = saw_mapped || covers(chunk, read_only) || covers(chunk, copy_on_write);
        return true;
      });
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(saw_anonymous);
  EXPECT_FALSE(saw_mapped) << "a file mapping was read";
  munmap(read_only, 4 * page);
  munmap(copy_on_write, 4 * page);
  munmap(scratch, page);
  std::fclose(f);
}

}  // namespace
}  // namespace kestrel
