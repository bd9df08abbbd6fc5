// The Java phase's memory scan against merely reading the same memory.
//
//   BM_Memory1G_Read / _Scan       a 1 GiB heap-like buffer copied out in
//                                  1 MiB reads (what ReadProcessMemory does)
//                                  by the region pass, without and with the
//                                  scan of each read
//   BM_OwnProcess_Read / _Scan     the region pass over this program's own
//                                  memory (the buffer above among it) through
//                                  the platform layer, without and with the scan
//   BM_Jvm_Read / _Scan            the same over a real JVM started here with
//                                  768 MiB of heap-like ballast (skipped
//                                  without a JDK)
//   BM_Scanner1G_<kernel>          the scan alone over the buffer, per kernel,
//                                  and the byte-at-a-time automaton the matchers
//                                  use for text, for comparison
//
// Heap-like: 4 KiB pages of identifier text, UTF-16 text, small numbers and
// references, zeros and noise, as a JVM's memory holds them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detect/multi_pattern.h"
#include "platform/detail/region_reader.h"
#include "platform/process_memory.h"
#include "support/posix/java_holder.h"
#include "traces/java_memory.h"

namespace kestrel {
namespace {

// A pass is 1 GiB read 1 MiB at a time, which is 1024 reads.
constexpr std::size_t kBufferBytes = std::size_t{1} << 30;
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

// xorshift64 with shifts 13, 7 and 17. From its fixed non-zero seed it never reaches zero, and it
// gives the same buffer on every run.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Built once. Each 4 KiB page picks its kind from next() % 8: kinds 0 to 2 are identifier text (3
// in 8), 3 is letters with zero bytes between, 4 and 5 are 32-bit values, 6 stays all zeros, and 7
// is random 64-bit words.
const std::string& heap_like() {
  static const std::string buffer = [] {
    static const char* const kWords[] = {"net", "minecraft", "client", "render", "entity", "world", "block",
                                         "java", "lang", "util", "Object", "String", "Map", "List", "model",
                                         "texture", "chunk", "player", "inventory", "network", "packet",
                                         "handler", "event", "config", "loader", "mixin", "field_70165",
                                         "method_5773"};
    static const char kGlue[] = "/.;$ (";
    // The buffer starts all zeros. That is why kind 6 needs no work and kind 3's odd bytes stay
    // zero.
    std::string b(kBufferBytes, '\0');
    Rng rng;
    for (std::size_t page = 0; page < kBufferBytes; page += 4096) {
      char* p = b.data() + page;
      const std::uint64_t kind = rng.next() % 8;
      std::size_t n = 0;
      switch (kind) {
        case 0:
        case 1:
        case 2:
          while (n < 4096) {
            const char* w = kWords[rng.next() % std::size(kWords)];
            for (; *w != '\0' && n < 4096; ++w) p[n++] = *w;
            // % 6 picks among the six glue characters and never the string's terminating NUL.
            if (n < 4096) p[n++] = kGlue[rng.next() % 6];
          }
          break;
        case 3:
          // n + 1 < 4096 stops at n = 4094, so the letter writes never leave the page.
          for (; n + 1 < 4096; n += 2) p[n] = static_cast<char>('a' + rng.next() % 26);
          break;
        case 4:
        case 5:
          for (; n + 3 < 4096; n += 4) {
            // Values below 1 << 20 keep the top byte of each 32-bit word zero.
            const auto v = static_cast<std::uint32_t>(rng.next() % (1u << 20));
            std::memcpy(p + n, &v, 4);
          }
          break;
        case 6:
          break;
        default:
          for (; n < 4096; n += 8) {
            const std::uint64_t v = rng.next();
            std::memcpy(p + n, &v, 8);
          }
      }
    }
    return b;
  }();
  return buffer;
}

// Runs the region pass over one region covering the buffer. The read callback copies from the
// buffer where reading a live process would copy from that process, so the Read and Scan variants
// differ only in the judge's feed.
void copy_pass(benchmark::State& state, bool scan) {
  const std::string& memory = heap_like();
  // The callback subtracts this base to find the offset: a read at kBase + 1 MiB copies from
  // offset 1 MiB.
  constexpr std::uint64_t kBase = 0x10000000;
  const std::vector<platform::detail::MemoryRegion> regions = {{kBase, memory.size()}};
  platform::RegionReadOptions options;
  options.max_bytes = memory.size();
  options.read_size = kReadBytes;
  for (auto _ : state) {
    // A fresh judge per iteration, so findings from one pass never carry into the next.
    JavaMemoryJudge judge;
    platform::detail::read_regions(
        regions, options,
        [&](std::uint64_t at, char* buffer, std::size_t size) {
          std::memcpy(buffer, memory.data() + (at - kBase), size);
          // Returning the full size reports every read as complete.
          return size;
        },
        [&](const platform::MemoryChunk& chunk) {
          benchmark::DoNotOptimize(chunk.bytes.data());
          if (scan) judge.feed(chunk);
          return true;
        });
    // Calling findings keeps the judge's work observable to the optimiser.
    benchmark::DoNotOptimize(judge.findings(1));
  }
  // Counts 1 GiB per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memory.size()));
}
void BM_Memory1G_Read(benchmark::State& state) { copy_pass(state, false); }
void BM_Memory1G_Scan(benchmark::State& state) { copy_pass(state, true); }

// Walks a live process's readable regions, capped at 8 GiB. Bytes sums what each pass actually
// read, because a live process's readable memory varies between passes.
void region_pass(benchmark::State& state, unsigned long pid, bool scan) {
  platform::RegionReadOptions options;
  options.max_bytes = std::uint64_t{8} << 30;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    JavaMemoryJudge judge;
    const auto summary = platform::for_each_readable_region(pid, options, [&](const platform::MemoryChunk& chunk) {
      if (scan) judge.feed(chunk);
      return true;
    });
    // Stopping the loop early is allowed after SkipWithError.
    if (!summary) {
      state.SkipWithError("the process cannot be read");
      return;
    }
    bytes += summary->bytes_read;
    benchmark::DoNotOptimize(judge.findings(pid));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
void BM_OwnProcess_Read(benchmark::State& state) {
  // Builds the 1 GiB buffer first, so it is part of this process's memory when the pass walks it.
  heap_like();
  region_pass(state, static_cast<unsigned long>(getpid()), false);
}
void BM_OwnProcess_Scan(benchmark::State& state) {
  heap_like();
  region_pass(state, static_cast<unsigned long>(getpid()), true);
}

// Started once on first use and kept for the rest of the program. The result is null when the
// holder is not ready, which the JVM benchmarks turn into a skip.
const test::JavaHolder* jvm() {
  static const std::unique_ptr<test::JavaHolder> holder =
      std::make_unique<test::JavaHolder>(std::vector<std::string>{"CortexClient"}, 768, "1280m",
                                         test::JavaHolder::Ballast::heap_like);
  return holder->ready() ? holder.get() : nullptr;
}
void jvm_pass(benchmark::State& state, bool scan) {
  const test::JavaHolder* holder = jvm();
  if (holder == nullptr) {
    state.SkipWithError("no JVM (a JDK is needed)");
    return;
  }
  region_pass(state, static_cast<unsigned long>(holder->pid()), scan);
}
void BM_Jvm_Read(benchmark::State& state) { jvm_pass(state, false); }
void BM_Jvm_Scan(benchmark::State& state) { jvm_pass(state, true); }

// A new stream per iteration, fed the buffer in 1 MiB slices in order, the same way the region
// pass delivers reads.
void scanner_only(benchmark::State& state, MarkerSet::Kernel kernel) {
  if (!MarkerSet::kernel_available(kernel)) {
    state.SkipWithError("this processor lacks the instructions");
    return;
  }
  const std::string& memory = heap_like();
  for (auto _ : state) {
    MarkerStream stream(java_memory_markers(), kernel);
    for (std::size_t at = 0; at < memory.size(); at += kReadBytes) {
      stream.feed(std::string_view(memory).substr(at, kReadBytes));
    }
    benchmark::DoNotOptimize(stream.found_count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memory.size()));
}
void BM_Scanner1G_Avx2(benchmark::State& state) { scanner_only(state, MarkerSet::Kernel::avx2); }
void BM_Scanner1G_Ssse3(benchmark::State& state) { scanner_only(state, MarkerSet::Kernel::ssse3); }
void BM_Scanner1G_Portable(benchmark::State& state) { scanner_only(state, MarkerSet::Kernel::portable); }
// The automaton is built once, outside the timing, from the same markers. hits is not reset
// between iterations.
void BM_Scanner1G_Automaton(benchmark::State& state) {
  MultiPattern automaton;
  for (std::size_t id = 0; id < java_memory_markers().size(); ++id) automaton.add(java_memory_markers().marker(id));
  automaton.build();
  const std::string& memory = heap_like();
  FirstHits hits;
  for (auto _ : state) {
    for (std::size_t at = 0; at < memory.size(); at += kReadBytes) {
      automaton.scan(std::string_view(memory).substr(at, kReadBytes), MultiPattern::View::folded, hits);
    }
    benchmark::DoNotOptimize(hits.found().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memory.size()));
}

// Fixed at three wall-clock iterations per benchmark, since each pass covers a gigabyte or a whole
// process.
#define KESTREL_MEMORY_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

KESTREL_MEMORY_BENCHMARK(BM_Memory1G_Read);
KESTREL_MEMORY_BENCHMARK(BM_Memory1G_Scan);
KESTREL_MEMORY_BENCHMARK(BM_OwnProcess_Read);
KESTREL_MEMORY_BENCHMARK(BM_OwnProcess_Scan);
KESTREL_MEMORY_BENCHMARK(BM_Jvm_Read);
KESTREL_MEMORY_BENCHMARK(BM_Jvm_Scan);
KESTREL_MEMORY_BENCHMARK(BM_Scanner1G_Avx2);
KESTREL_MEMORY_BENCHMARK(BM_Scanner1G_Ssse3);
KESTREL_MEMORY_BENCHMARK(BM_Scanner1G_Portable);
KESTREL_MEMORY_BENCHMARK(BM_Scanner1G_Automaton);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
