// The region pass over a made-up address space: reads made ahead on a
// thread of their own give the visitor exactly what reads made in turn give
// it (the same reads, the same bounds, the same summary), and the Java judge
// fed either way finds the same markers, those split between two reads or
// two buffers of the ring among them.
#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/detail/region_reader.h"
#include "support/utf16_bytes.h"
#include "traces/java_memory.h"

namespace kestrel {
namespace {

using platform::detail::MemoryRegion;
using test::wide;

// Regions laid out one after another in one string, at made-up addresses;
// reads are copies. A read starting at a `failing` address brings nothing,
// one at a `short_at` address half of what was asked.
struct Space {
  std::string bytes;
  std::vector<MemoryRegion> regions;
  std::set<std::uint64_t> failing;
  std::set<std::uint64_t> short_at;

  static constexpr std::uint64_t kBase = 0x7f0000000000;

  std::uint64_t add(std::string region) {
    const std::uint64_t base = kBase + bytes.size() + 0x10000 * regions.size();
    regions.push_back(MemoryRegion{base, region.size()});
    bytes += region;
    return base;
  }
  std::size_t read(std::uint64_t address, char* buffer, std::size_t size) const {
    if (failing.count(address) != 0) return 0;
    if (short_at.count(address) != 0) size /= 2;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (address >= regions[i].base && address + size <= regions[i].base + regions[i].size) {
        std::memcpy(buffer, bytes.data() + at + (address - regions[i].base), size);
        return size;
      }
      at += regions[i].size;
    }
    ADD_FAILURE() << "a read outside the listed regions";
    return 0;
  }
};

using Seen = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>;

struct Pass {
  std::vector<Seen> seen;
  platform::RegionReadSummary summary;
};

Pass run_pass(const Space& space, platform::RegionReadOptions options, std::size_t read_ahead, int stop_after = 0,
              std::atomic<bool>* cancel_after = nullptr, int cancel_at = 0) {
  options.read_ahead = read_ahead;
  Pass pass;
  pass.summary = platform::detail::read_regions(
      space.regions, options,
      [&](std::uint64_t address, char* buffer, std::size_t size) { return space.read(address, buffer, size); },
      [&](const platform::MemoryChunk& chunk) {
        pass.seen.emplace_back(chunk.region_base, chunk.region_size, chunk.offset, std::string(chunk.bytes));
        if (cancel_after != nullptr && static_cast<int>(pass.seen.size()) == cancel_at) cancel_after->store(true);
        return static_cast<int>(pass.seen.size()) != stop_after;
      });
  return pass;
}

std::string filler(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7) % 23);
  return out;
}

TEST(RegionPass, ReadsAheadGiveTheVisitorWhatReadsInTurnGive) {
  Space space;
  space.add(filler(40000, 'a'));
  const std::uint64_t mid = space.add(filler(9000, 'k'));
  space.add(filler(3 * 4096, 'q'));
  space.add(filler(100, 'A'));
  space.failing.insert(mid + 4096);  // the second read of a region fails
  space.short_at.insert(mid);        // and its first is cut short

  struct Case {
    const char* name;
    std::uint64_t max_bytes;
    int stop_after;  // the visitor stops after this many reads; 0: never
    int cancel_at;   // the cancel flag is set at this read; 0: never
    bool past_deadline;
  };
  const Case kCases[] = {
      {"the whole space", 1 << 30, 0, 0, false},
      {"a budget that ends inside a region", 30000, 0, 0, false},
      {"a budget that ends at a region's end", 100 + 2048 + 808 + 3 * 4096, 0, 0, false},
      {"the visitor stops early", 1 << 30, 2, 0, false},
      {"the visitor stops at the last read", 1 << 30, 16, 0, false},
      {"cancelled on the way", 1 << 30, 0, 5, false},
      {"a deadline already past", 1 << 30, 0, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::RegionReadOptions options;
    options.max_bytes = c.max_bytes;
    options.read_size = 4096;
    if (c.past_deadline) options.deadline = std::chrono::steady_clock::now();
    std::atomic<bool> cancel_in_turn{false};
    options.cancel = &cancel_in_turn;
    const Pass in_turn = run_pass(space, options, 0, c.stop_after, &cancel_in_turn, c.cancel_at);
    EXPECT_FALSE(in_turn.seen.empty() && !c.past_deadline);
    for (const std::size_t ahead : {1u, 2u, 4u}) {
      SCOPED_TRACE("reads ahead: " + std::to_string(ahead));
      std::atomic<bool> cancel{false};
      options.cancel = &cancel;
      const Pass pass = run_pass(space, options, ahead, c.stop_after, &cancel, c.cancel_at);
      if (c.cancel_at > 0) {
        // The reads already made ahead when the flag was set may still be
        // visited; none is started after it.
        ASSERT_GE(pass.seen.size(), in_turn.seen.size());
        EXPECT_LE(pass.seen.size(), in_turn.seen.size() + ahead);
        EXPECT_TRUE(std::equal(in_turn.seen.begin(), in_turn.seen.end(), pass.seen.begin()));
        EXPECT_TRUE(pass.summary.stopped);
        continue;
      }
      EXPECT_EQ(pass.seen, in_turn.seen);
      EXPECT_EQ(pass.summary.bytes_read, in_turn.summary.bytes_read);
      EXPECT_EQ(pass.summary.regions_read, in_turn.summary.regions_read);
      EXPECT_EQ(pass.summary.regions_listed, in_turn.summary.regions_listed);
      EXPECT_EQ(pass.summary.bytes_listed, in_turn.summary.bytes_listed);
      EXPECT_EQ(pass.summary.budget_cut, in_turn.summary.budget_cut);
      EXPECT_EQ(pass.summary.deadline_cut, in_turn.summary.deadline_cut);
      EXPECT_EQ(pass.summary.stopped, in_turn.summary.stopped);
    }
  }
}

TEST(RegionPass, TheSummaryCountsWhatTheVisitorSaw) {
  Space space;
  space.add(filler(10000, 'a'));
  space.add(filler(20000, 'b'));
  space.add(filler(30000, 'c'));
  for (const std::size_t ahead : {0u, 2u}) {
    SCOPED_TRACE("reads ahead: " + std::to_string(ahead));
    platform::RegionReadOptions options;
    options.read_size = 4096;
    options.max_bytes = 10000 + 5000;  // into the second region
    const Pass pass = run_pass(space, options, ahead);
    EXPECT_EQ(pass.summary.bytes_read, 15000u);
    EXPECT_EQ(pass.summary.regions_read, 2u) << "a region cut by the budget was still read in part";
    EXPECT_TRUE(pass.summary.budget_cut);
    const Pass stopped = run_pass(space, options, ahead, 4);
    EXPECT_EQ(stopped.summary.bytes_read, 10000u + 4096u) << "reads made ahead but never visited do not count";
    EXPECT_EQ(stopped.summary.regions_read, 2u);
    EXPECT_TRUE(stopped.summary.stopped);
  }
}

TEST(RegionPass, AVisitorThatThrowsEndsThePass) {
  Space space;
  space.add(filler(64 * 4096, 'a'));
  platform::RegionReadOptions options;
  options.read_size = 4096;
  for (const std::size_t ahead : {0u, 2u}) {
    SCOPED_TRACE("reads ahead: " + std::to_string(ahead));
    options.read_ahead = ahead;
    int visits = 0;
    EXPECT_THROW(platform::detail::read_regions(
                     space.regions, options,
                     [&](std::uint64_t address, char* buffer, std::size_t size) {
                       return space.read(address, buffer, size);
                     },
                     [&](const platform::MemoryChunk&) -> bool {
                       if (++visits == 3) throw std::runtime_error("visitor failed");
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(visits, 3);
  }
}

std::vector<std::string> judged(const Space& space, std::size_t read_size, std::size_t read_ahead) {
  platform::RegionReadOptions options;
  options.read_size = read_size;
  options.read_ahead = read_ahead;
  JavaMemoryJudge judge;
  platform::detail::read_regions(
      space.regions, options,
      [&](std::uint64_t address, char* buffer, std::size_t size) { return space.read(address, buffer, size); },
      [&](const platform::MemoryChunk& chunk) {
        judge.feed(chunk);
        return true;
      });
  std::vector<std::string> out;
  for (const ScanHit& hit : judge.findings(9)) out.push_back(hit.threat_name + " | " + hit.description);
  return out;
}

TEST(RegionPass, MarkersAcrossReadsAndBuffersAreFoundEitherWay) {
  constexpr std::size_t kRead = 4096;
  // One large region with a marker across every read boundary (so across
  // every buffer of the ring too, whatever its size), each split at another
  // place; a marker across two regions, which is none.
  const std::vector<std::string> split = {"CortexClient", wide("dreampool"), "-javaagent:", "StaffList",
                                          "2023/10/04:16:07:05", wide("triggerbot"), "premain-class"};
  std::string heap = filler(kRead * (split.size() + 2), 'a');
  for (std::size_t i = 0; i < split.size(); ++i) {
    const std::size_t cut = 1 + i % (split[i].size() - 1);
    heap.replace(kRead * (i + 1) - cut, split[i].size(), split[i]);
  }
  Space space;
  space.add(heap);
  space.add(filler(5000, 'a') + "Blessed");  // smaller: read first, then the heap
  space.add(std::string("Crack") + filler(2 * kRead, 'a'));

  const std::vector<std::string> expected = {
      "Cortex Client | Cortex client — cortexclient",
      "DreamPoolHack | DreamPool — dreampool",
      "DreamPoolHack | DreamPool TriggerBOT — triggerbot",
      "Java Agent Inject | Java agent inject — -javaagent:",
      "Java Agent Inject | Premain-Class agent — premain-class",
      "Staff List | Staff List — stafflist",
      "DPS Reference | DPS метка (справка, не для бана): 2023/10/04:16:07:05",
  };
  EXPECT_EQ(judged(space, kRead, 0), expected);
  for (const std::size_t ahead : {1u, 2u, 3u}) {
    SCOPED_TRACE("reads ahead: " + std::to_string(ahead));
    EXPECT_EQ(judged(space, kRead, ahead), expected);
  }
  // Whole regions at once: the same.
  EXPECT_EQ(judged(space, 1 << 20, 2), expected);
}

}  // namespace
}  // namespace kestrel
