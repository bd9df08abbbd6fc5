// The scan engine over phase tables whose scanners are the test's own: the
// real table's order, percentages and conditions, cancellation, merging by
// finding key, and failing phases.
#include "scan/engine.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/activity_log.h"

namespace kestrel {
namespace {

ScanHit hit(const std::string& name, const std::string& path, const std::string& type = "Имя файла") {
  return ScanHit{name, ThreatLevel::critical, path, type, "d", std::nullopt};
}

// The program's table with every walk and scanner removed.
ScanPlan empty_plan() {
  ScanPlan plan = default_scan_plan();
  plan.locations = [](bool) { return std::vector<ScanLocation>{}; };
  for (auto& phase : plan.phases) {
    phase.walk = nullptr;
    phase.scanners.clear();
  }
  return plan;
}

ScanPhase& phase_with_key(ScanPlan& plan, const char* key) {
  for (auto& phase : plan.phases) {
    if (phase.key != nullptr && std::string(phase.key) == key) return phase;
  }
  throw std::logic_error(std::string("no phase ") + key);
}

struct Recorder {
  std::vector<double> percents;
  std::vector<std::wstring> statuses;
  std::vector<std::string> new_hits;
  ProgressCallback progress() {
    return [this](const ScanProgress& p) {
      percents.push_back(p.percent);
      statuses.push_back(p.status);
    };
  }
  HitCallback on_hit() {
    return [this](const ScanHit& h) { new_hits.push_back(h.threat_name); };
  }
};

TEST(ScanEngine, FileBudgetByMode) {
  struct Case {
    bool deep;
    int asked;
    int budget;
  };
  const Case kCases[] = {{false, 150000, 120000}, {false, 50000, 50000}, {false, 120000, 120000},
                         {true, 150000, 250000},  {true, 10, 250000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.deep << " " << c.asked);
    ScanOptions o;
    o.deep_scan = c.deep;
    o.max_files = c.asked;
    ScanEngine engine(o, empty_plan());
    EXPECT_EQ(engine.options.max_files, c.budget);
  }
}

TEST(ScanEngine, ReportsEveryPhaseInOrder) {
  struct Case {
    bool processes;
    std::vector<double> percents;
  };
  const Case kCases[] = {
      {false, {5, 30, 55, 72, 78, 80, 82, 85, 90, 100}},
      {true, {5, 30, 55, 65, 72, 78, 80, 82, 85, 90, 100}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.processes);
    ScanPlan plan = empty_plan();
    std::vector<std::string> phases_seen;
    plan.phases.front().walk = [&](const auto&, const ScanOptions& o, auto&, std::int32_t&) {
      o.progress(ScanProgress{30, L"walk"});  // the walk's own report, forwarded
    };
    for (auto& phase : plan.phases) {
      if (phase.key == nullptr || std::string(phase.key) == "files") continue;
      phase.scanners.push_back([&](const ScanOptions&) {
        phases_seen.emplace_back(crash_log_current_phase());
        return std::vector<ScanHit>{};
      });
    }
    ScanOptions o;
    o.scan_processes = c.processes;
    ScanEngine engine(o, plan);
    Recorder rec;
    engine.scan(rec.progress(), rec.on_hit());
    EXPECT_EQ(rec.percents, c.percents);
    EXPECT_EQ(rec.statuses.front(), L"Сканирование файлов и JAR...");
    EXPECT_EQ(rec.statuses.back(), L"Сканирование завершено");
    std::vector<std::string> expected = {"registry", "browser", "anti_forensics", "shellbag_jumplist",
                                         "usb_minecraft_system", "usn_journal"};
    if (c.processes) expected.insert(expected.begin(), "java_processes");
    EXPECT_EQ(phases_seen, expected);
  }
}

TEST(ScanEngine, CancelDuringWalkStopsEverythingButKeepsWalkFindings) {
  ScanPlan plan = empty_plan();
  ScanEngine* engine_ptr = nullptr;
  bool trace_ran = false;
  plan.phases.front().walk = [&](const auto&, const ScanOptions& o, std::vector<ScanHit>& out,
                                 std::int32_t& files) {
    out.push_back(hit("Walk", "C:\\w\\a.jar"));
    files = 7;
    engine_ptr->cancel();
    ASSERT_NE(o.cancel, nullptr);
    EXPECT_TRUE(o.cancel->load());
    o.progress(ScanProgress{40, L"dropped"});
  };
  for (auto& phase : plan.phases) {
    if (phase.walk || phase.key == nullptr) continue;
    phase.scanners.push_back([&](const ScanOptions&) {
      trace_ran = true;
      return std::vector<ScanHit>{hit("Trace", "C:\\t\\b.jar")};
    });
  }
  ScanOptions o;
  o.scan_processes = true;
  ScanEngine engine(o, plan);
  engine_ptr = &engine;
  Recorder rec;
  const auto results = engine.scan(rec.progress(), rec.on_hit());
  EXPECT_EQ(rec.percents, std::vector<double>{5});  // not even 100 after a cancel
  EXPECT_FALSE(trace_ran);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].threat_name, "Walk");
  EXPECT_EQ(engine.files_checked, 7);
}

TEST(ScanEngine, CancelBeforeScanIsForgotten) {
  ScanPlan plan = empty_plan();
  phase_with_key(plan, "registry").scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("R", "HKCU\\x")}; });
  ScanEngine engine(ScanOptions{}, plan);
  engine.cancel();
  Recorder rec;
  const auto results = engine.scan(rec.progress(), rec.on_hit());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(rec.percents.back(), 100);
}

TEST(ScanEngine, MergesByFindingKey) {
  ScanPlan plan = empty_plan();
  plan.phases.front().walk = [](const auto&, const ScanOptions&, std::vector<ScanHit>& out, std::int32_t&) {
    out.push_back(hit("Same", "C:\\a\\x.jar"));
  };
  phase_with_key(plan, "registry").scanners.push_back([](const ScanOptions&) {
    return std::vector<ScanHit>{
        hit("Same", "C:\\a\\x.jar"),                  // same key as the walk's: dropped
        hit("Other", "C:\\b\\y.jar"),                 // new
        hit("Other", "C:\\b\\y.jar"),                 // repeated within the scanner
        hit("Other", "C:\\b\\y.jar", "RegScanner"),   // another match type: another finding
    };
  });
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  engine.scan(rec.progress(), rec.on_hit());
  EXPECT_EQ(rec.new_hits, (std::vector<std::string>{"Other", "Other"}));
}

TEST(ScanEngine, ThrowingScannerLosesOnlyTheRestOfItsPhase) {
  ScanPlan plan = empty_plan();
  auto& registry = phase_with_key(plan, "registry");
  registry.scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("Reg", "HKCU\\a")}; });
  registry.scanners.push_back([](const ScanOptions&) -> std::vector<ScanHit> {
    throw std::runtime_error("batch files failed");
  });
  registry.scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("Never", "HKCU\\b")}; });
  phase_with_key(plan, "browser").scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("Browser", "https://x")}; });
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  engine.scan(rec.progress(), rec.on_hit());
  EXPECT_EQ(rec.new_hits, (std::vector<std::string>{"Reg", "Browser"}));
  EXPECT_EQ(rec.percents.back(), 100);
}

TEST(ScanEngine, ThrowingWalkKeepsItsFindings) {
  ScanPlan plan = empty_plan();
  plan.phases.front().walk = [](const auto&, const ScanOptions&, std::vector<ScanHit>& out, std::int32_t&) {
    out.push_back(hit("Walk", "C:\\w\\a.jar"));
    throw std::runtime_error("walk failed");
  };
  phase_with_key(plan, "registry").scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("Walk", "C:\\w\\a.jar")}; });
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  const auto results = engine.scan(rec.progress(), rec.on_hit());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(rec.new_hits.empty());  // the trace duplicate was recognised
}

TEST(ScanEngine, EmptyCallbacksAreNotCalled) {
  ScanPlan plan = empty_plan();
  phase_with_key(plan, "registry").scanners.push_back(
      [](const ScanOptions&) { return std::vector<ScanHit>{hit("R", "HKCU\\x")}; });
  ScanEngine engine(ScanOptions{}, plan);
  EXPECT_EQ(engine.scan({}, {}).size(), 1u);
}

}  // namespace
}  // namespace kestrel
