// The pass over a process's listed memory regions, the same on every system.
//
// Reading another process's memory is the kernel's work (a copy between
// address spaces, system time); what the visitor does with the bytes (the
// marker search) is ours (user time). Done one after the other, the pass
// costs the sum of the two; with the reads made on a thread of their own a
// few buffers ahead of the visitor, the two run on two cores and the pass
// costs about the larger of them. The reads, their order, their bounds and
// what the visitor sees are the same either way.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/detail/region_reader.h"

namespace kestrel::platform::detail {
namespace {

enum class PassEnd { complete, cancelled, deadline, budget, visitor };

// One read made: the bytes' place, and which listed region they belong to.
struct Read {
  std::size_t region = 0;  // index into the sorted regions
  MemoryChunk chunk;
};

// Makes the pass's reads in order. `acquire` gives the buffer of the next
// read (null: stop); `publish` takes a read that brought bytes and returns
// false to stop. A read that brings nothing publishes nothing, and its
// buffer is the next one acquired.
template <typename Acquire, typename Publish>
PassEnd make_reads(const std::vector<MemoryRegion>& regions, const RegionReadOptions& options,
                   std::size_t buffer_size, const ReadSpanFn& read, Acquire&& acquire, Publish&& publish) {
  std::uint64_t bytes_read = 0;
  for (std::size_t index = 0; index < regions.size(); ++index) {
    const MemoryRegion& region = regions[index];
    for (std::uint64_t offset = 0; offset < region.size;) {
      char* buffer = acquire();
      if (buffer == nullptr) return PassEnd::visitor;
      if (options.cancel != nullptr && options.cancel->load()) return PassEnd::cancelled;
      if (std::chrono::steady_clock::now() >= options.deadline) return PassEnd::deadline;
      const std::uint64_t budget_left = options.max_bytes - bytes_read;
      if (budget_left == 0) return PassEnd::budget;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>({region.size - offset, buffer_size, budget_left}));
      const std::size_t got = std::min(read(region.base + offset, buffer, want), want);
      if (got > 0) {
        bytes_read += got;
        if (!publish(Read{index, MemoryChunk{region.base, region.size, offset, std::string_view(buffer, got)}})) {
          return PassEnd::visitor;
        }
      }
      // A short or failed read (a page released meanwhile) skips the rest of
      // that span only.
      offset += want;
    }
  }
  return PassEnd::complete;
}

// What the visitor saw, counted as it sees it.
class Tally {
 public:
  explicit Tally(RegionReadSummary& summary) : summary_(summary) {}
  void count(const Read& read) {
    summary_.bytes_read += read.chunk.bytes.size();
    if (!any_ || read.region != last_region_) summary_.regions_read += 1;
    any_ = true;
    last_region_ = read.region;
  }
  void end(PassEnd end) {
    summary_.stopped = end == PassEnd::cancelled || end == PassEnd::visitor;
    summary_.deadline_cut = end == PassEnd::deadline;
    summary_.budget_cut = end == PassEnd::budget;
  }

 private:
  RegionReadSummary& summary_;
  bool any_ = false;
  std::size_t last_region_ = 0;
};

void read_in_turn(const std::vector<MemoryRegion>& regions, const RegionReadOptions& options, std::size_t buffer_size,
                  const ReadSpanFn& read, const std::function<bool(const MemoryChunk&)>& visit, Tally& tally) {
  std::string buffer(buffer_size, '\0');
  tally.end(make_reads(
      regions, options, buffer_size, read, [&] { return buffer.data(); },
      [&](const Read& r) {
        tally.count(r);
        return visit(r.chunk);
      }));
}

// The reads on a thread of their own, into a ring of buffers; the visitor
// on the caller's thread takes them in order. The reader waits while every
// buffer holds a read not yet visited, so memory stays at the ring's size.
class ReadAhead {
 public:
  ReadAhead(std::size_t buffers, std::size_t buffer_size) : buffer_size_(buffer_size), ring_(buffers) {
    for (Slot& slot : ring_) slot.bytes.assign(buffer_size, '\0');
  }

  // Starts the reader; false when no thread can be started.
  bool start(const std::vector<MemoryRegion>& regions, const RegionReadOptions& options, const ReadSpanFn& read) {
    try {
      reader_ = std::thread([this, &regions, &options, &read] { run_reader(regions, options, read); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Visits the reads in order until the reader ends or the visitor stops.
  void visit_all(const std::function<bool(const MemoryChunk&)>& visit, Tally& tally) {
    StopOnExit stop_on_exit{*this};
    for (;;) {
      Read next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return visited_ < published_ || reader_done_; });
        if (visited_ == published_) break;
        next = ring_[visited_ % ring_.size()].read;
      }
      tally.count(next);
      const bool go_on = visit(next.chunk);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++visited_;
        stop_ = stop_ || !go_on;
      }
      changed_.notify_all();
      if (!go_on) {
        stop_on_exit.finish();
        tally.end(PassEnd::visitor);
        return;
      }
    }
    stop_on_exit.finish();
    tally.end(end_);
  }

 private:
  struct Slot {
    std::string bytes;
    Read read;
  };

  // Stops the reader and waits for it however the visiting ends (a visitor
  // that throws included), then hands on what the reader threw.
  struct StopOnExit {
    ReadAhead& self;
    bool finished = false;
    void finish() {
      self.stop_and_join();
      finished = true;
      if (self.failure_) std::rethrow_exception(self.failure_);
    }
    ~StopOnExit() {
      if (!finished) self.stop_and_join();
    }
  };

  void stop_and_join() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }

  void run_reader(const std::vector<MemoryRegion>& regions, const RegionReadOptions& options,
                  const ReadSpanFn& read) {
    PassEnd end = PassEnd::complete;
    std::exception_ptr failure;
    try {
      end = make_reads(
          regions, options, buffer_size_, read,
          [&]() -> char* {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || published_ - visited_ < ring_.size(); });
            return stop_ ? nullptr : ring_[published_ % ring_.size()].bytes.data();
          },
          [&](const Read& r) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              if (stop_) return false;
              ring_[published_ % ring_.size()].read = r;
              ++published_;
            }
            changed_.notify_all();
            return true;
          });
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      end_ = end;
      failure_ = failure;
      reader_done_ = true;
    }
    changed_.notify_all();
  }

  const std::size_t buffer_size_;
  std::vector<Slot> ring_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Reads published by the reader and visited, since the start; slot i % size.
  std::size_t published_ = 0;
  std::size_t visited_ = 0;
  bool stop_ = false;
  bool reader_done_ = false;
  PassEnd end_ = PassEnd::complete;
  std::exception_ptr failure_;
};

}  // namespace

RegionReadSummary read_regions(std::vector<MemoryRegion> regions, const RegionReadOptions& options,
                               const ReadSpanFn& read, const std::function<bool(const MemoryChunk&)>& visit) {
  RegionReadSummary summary;
  summary.regions_listed = regions.size();
  for (const MemoryRegion& r : regions) summary.bytes_listed += r.size;
  std::stable_sort(regions.begin(), regions.end(),
                   [](const MemoryRegion& a, const MemoryRegion& b) { return a.size < b.size; });

  const std::size_t buffer_size = std::max<std::size_t>(options.read_size, 4096);
  Tally tally(summary);
  if (options.read_ahead > 0 && !regions.empty()) {
    ReadAhead ahead(options.read_ahead + 1, buffer_size);
    if (ahead.start(regions, options, read)) {
      ahead.visit_all(visit, tally);
      return summary;
    }
  }
  read_in_turn(regions, options, buffer_size, read, visit, tally);
  return summary;
}

}  // namespace kestrel::platform::detail
