// The player window's decisions without a window: accent colour, throttles,
// the progress hand-over between the scan's threads and the window, the
// counters and the drawn geometry.
#include "app/window_model.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(WindowModel, AccentColourFromTheSetting) {
  struct Case {
    const char* setting;
    AccentColors expected;
  };
  const Case kCases[] = {
      {"#7C3AED", {{124, 58, 237}, {105, 49, 201}}},  // the default setting, not the built-in dark accent
      {"#10b981", {{16, 185, 129}, {13, 157, 109}}},
      {"#10B981", {{16, 185, 129}, {13, 157, 109}}},
      {"#GG0000", {{0, 0, 0}, {0, 0, 0}}},            // not a hex digit: 0
      {"#ffffff", {{255, 255, 255}, {216, 216, 216}}},
      {"#12345678", {{0x12, 0x34, 0x56}, {15, 44, 73}}},  // characters after the sixth digit are ignored
      {"#1z2y3x", {{0x10, 0x20, 0x30}, {13, 27, 40}}},
      {"red", kBuiltInAccent},
      {"#12345", kBuiltInAccent},                     // too short
      {"7C3AED#", kBuiltInAccent},                    // no leading hash
      {"", kBuiltInAccent},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(accent_from_setting(c.setting), c.expected);
  }
}

TEST(WindowModel, IntervalsSurviveTheTickCounterWrapping) {
  struct Case {
    std::uint32_t now, last, interval;
    bool elapsed;
  };
  const Case kCases[] = {
      {1000, 800, 200, true},   {1000, 801, 200, false},   {1000, 1000, 200, false},
      {399, 0, 400, false},     {400, 0, 400, true},
      {100, 0xFFFFFF00u, 200, true},   // 356 ms across the wrap
      {50, 0xFFFFFF00u, 400, false},   // 306 ms across the wrap
      {0xFFFFFF00u, 100, 200, true},   // a tick from "the future" (never stored) does not block forever
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.now << " " << c.last << " " << c.interval);
    EXPECT_EQ(interval_elapsed(c.now, c.last, c.interval), c.elapsed);
  }
}

TEST(WindowModel, ProgressIsShownAtMostEvery200Ms) {
  PendingProgress p;
  EXPECT_FALSE(take_progress_to_show(p, 10000)) << "nothing reported yet";
  set_pending_progress(p, 0, L"Сканирование...");
  EXPECT_EQ(take_progress_to_show(p, 10000), 0.0);
  store_progress(p, 12.5, L"a");
  EXPECT_FALSE(take_progress_to_show(p, 10199)) << "199 ms after the last redraw";
  store_progress(p, 30, L"b");
  EXPECT_EQ(take_progress_to_show(p, 10200), 30.0) << "the latest report, not the skipped one";
  EXPECT_FALSE(take_progress_to_show(p, 10300));
  EXPECT_EQ(take_progress_to_show(p, 10400), 30.0) << "caught up by a later tick";
}

TEST(WindowModel, StatusIsTakenOnceAndTheLatestWins) {
  PendingProgress p;
  EXPECT_FALSE(take_pending_status(p));
  store_progress(p, 5, L"Сканирование файлов и JAR...");
  store_progress(p, 55, L"Файловая система проверена");
  EXPECT_EQ(take_pending_status(p), std::wstring(L"Файловая система проверена"));
  EXPECT_FALSE(take_pending_status(p));
}

TEST(WindowModel, OnlyTheFirstReportOfABurstPostsAMessage) {
  PendingProgress p;
  EXPECT_TRUE(store_progress(p, 1, L"a"));
  EXPECT_FALSE(store_progress(p, 2, L"b"));
  EXPECT_FALSE(store_progress(p, 3, L"c"));
  progress_message_received(p);
  EXPECT_TRUE(store_progress(p, 4, L"d")) << "the slot is free once the message arrived";
}

// Three workers report as fast as they can while a window thread drains the
// queue: never more than one message in the queue, and the last report is
// what the window ends up with.
TEST(WindowModel, ConcurrentReportsQueueAtMostOneMessage) {
  PendingProgress p;
  std::atomic<int> queued{0};
  std::atomic<int> max_queued{0};
  std::atomic<int> posts{0};
  std::atomic<bool> done{false};
  constexpr int kReportsPerWorker = 20000;

  std::thread window([&] {
    while (!done.load() || queued.load() > 0) {
      if (queued.load() > 0) {
        queued.fetch_sub(1);
        progress_message_received(p);
        take_pending_status(p);
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kReportsPerWorker; ++i) {
        if (store_progress(p, w * 10 + i * 0.001, L"walk")) {
          const int now = queued.fetch_add(1) + 1;
          int seen = max_queued.load();
          while (now > seen && !max_queued.compare_exchange_weak(seen, now)) {
          }
          posts.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  // The final report of the scan thread after the workers are joined.
  if (store_progress(p, 100, L"Сканирование завершено")) {
    queued.fetch_add(1);
    posts.fetch_add(1);
  }
  done = true;
  window.join();
  EXPECT_EQ(max_queued.load(), 1);
  EXPECT_GE(posts.load(), 1);
  EXPECT_LT(posts.load(), 3 * kReportsPerWorker);
  std::lock_guard<std::mutex> lock(p.progress_mutex);
  EXPECT_EQ(p.pending_percent, 100);
  EXPECT_EQ(p.pending_status, L"Сканирование завершено");
}

TEST(WindowModel, CountersByLevel) {
  auto hit = [](ThreatLevel level) {
    ScanHit h;
    h.level = level;
    return h;
  };
  const std::vector<ScanHit> hits = {hit(ThreatLevel::critical), hit(ThreatLevel::critical),
                                     hit(ThreatLevel::high),     hit(ThreatLevel::medium),
                                     hit(ThreatLevel::low),      hit(static_cast<ThreatLevel>(7))};
  EXPECT_EQ(count_by_level(hits), (LevelCounts{6, 2, 1, 1, 1}));
  EXPECT_EQ(count_by_level({}), LevelCounts{});
}

TEST(WindowModel, DrawnGeometry) {
  EXPECT_EQ(progress_fill_width(912, 0.4), 3);  // not drawn: only widths above 4 are
  EXPECT_LE(progress_fill_width(912, 0.4), kMinProgressFill);
  EXPECT_EQ(progress_fill_width(912, 0.6), 5);
  EXPECT_EQ(progress_fill_width(912, 55), 501);
  EXPECT_EQ(progress_fill_width(912, 100), 912);
  EXPECT_EQ(stats_card_width(912), 176);
  EXPECT_EQ(percent_label_text(0), L"0%");
  EXPECT_EQ(percent_label_text(54.99), L"54%");
  EXPECT_EQ(percent_label_text(100), L"100%");
}

}  // namespace
}  // namespace kestrel
