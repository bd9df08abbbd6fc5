// The scan engine over phase tables whose scanners are the test's own: the
// real table's order, percentages and conditions, cancellation, merging by
// finding key, and failing phases.
#include "scan/engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/activity_log.h"
#include "platform/system_info.h"

namespace kestrel {
namespace {

// Every helper finding is critical with description "d", so tests vary findings only by name, path
// and match type.
ScanHit hit(const std::string& name, const std::string& path, const std::string& type = "Имя файла") {
  return ScanHit{name, ThreatLevel::critical, path, type, "d", std::nullopt};
}

// The program's table with every walk and scanner removed.
ScanPlan empty_plan() {
  // Starting from default_scan_plan keeps the real phase order, percentages and conditions. Only
  // the root list and the work are removed, so each test adds exactly the walk or scanners it
  // needs.
  ScanPlan plan = default_scan_plan();
  plan.locations = [](bool) { return std::vector<ScanLocation>{}; };
  for (auto& phase : plan.phases) {
    phase.walk = nullptr;
    phase.scanners.clear();
  }
  return plan;
}

// Phases with a null key are skipped. An unknown key throws logic_error, so a renamed phase fails
// the test instead of silently using the wrong phase.
ScanPhase& phase_with_key(ScanPlan& plan, const char* key) {
  for (auto& phase : plan.phases) {
    if (phase.key != nullptr && std::string(phase.key) == key) return phase;
  }
  throw std::logic_error(std::string("no phase ") + key);
}

// Records every callback the engine makes. The lambdas capture this, so a Recorder must outlive
// the scan that uses its callbacks.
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

// Quick mode caps the budget at 120000 but keeps smaller requests (50000 stays), while deep mode
// sets 250000 whatever was asked, even 10. The constructor applies this, so engine.options shows
// it before any scan.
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

// With processes on, an extra report at 65 appears between 55 and 72. The walk's own report of 30
// is forwarded into the engine's sequence, which starts at 5 and ends at 100.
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
    plan.phases.front().walk = [&](const auto&, const ScanOptions& o, auto&, std::int32_t&, SourceCoverage&) {
      o.progress(ScanProgress{30, L"walk"});  // the walk's own report, forwarded
    };
    for (auto& phase : plan.phases) {
      // Keyless phases and the files phase get no scanner. Every other phase gets one that records
      // crash_log_current_phase(), showing which phase key the engine has set while that phase's
      // scanners run.
      if (phase.key == nullptr || std::string(phase.key) == "files") continue;
      phase.scanners.push_back({"t", [&](const ScanOptions&, SourceCoverage&) {
                                  phases_seen.emplace_back(crash_log_current_phase());
                                  return std::vector<ScanHit>{};
                                }});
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
    // java_processes runs before all the other phases checked here, and only when scan_processes
    // is set.
    if (c.processes) expected.insert(expected.begin(), "java_processes");
    EXPECT_EQ(phases_seen, expected);
  }
}

// The walk cancels through the engine itself, sees the flag through o.cancel, and then reports 40,
// which must be dropped. No scanner of a later phase runs and no final 100 is reported, yet the
// walk's finding and its file count of 7 are kept.
TEST(ScanEngine, CancelDuringWalkStopsEverythingButKeepsWalkFindings) {
  ScanPlan plan = empty_plan();
  // The walk lambda is built before the engine exists, so it reaches the engine through this
  // pointer, which is set just before scan.
  ScanEngine* engine_ptr = nullptr;
  bool trace_ran = false;
  plan.phases.front().walk = [&](const auto&, const ScanOptions& o, std::vector<ScanHit>& out,
                                 std::int32_t& files, SourceCoverage&) {
    out.push_back(hit("Walk", "C:\\w\\a.jar"));
    files = 7;
    engine_ptr->cancel();
    ASSERT_NE(o.cancel, nullptr);
    EXPECT_TRUE(o.cancel->load());
    o.progress(ScanProgress{40, L"dropped"});
  };
  for (auto& phase : plan.phases) {
    // Every keyed phase without a walk gets a scanner that would set trace_ran and add a "Trace"
    // finding if it were reached.
    if (phase.walk || phase.key == nullptr) continue;
    phase.scanners.push_back({"t", [&](const ScanOptions&, SourceCoverage&) {
                                trace_ran = true;
                                return std::vector<ScanHit>{hit("Trace", "C:\\t\\b.jar")};
                              }});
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

// A source of the test's own under `key`.
TraceSource source(const char* key, std::function<std::vector<ScanHit>()> run) {
  return {key, [run](const ScanOptions&, SourceCoverage&) { return run(); }};
}

std::vector<ScanHit> none() { return {}; }

// A cancel requested before scan starts is not honoured: the registry scanner still runs, its
// finding is returned, and progress reaches 100.
TEST(ScanEngine, CancelBeforeScanIsForgotten) {
  ScanPlan plan = empty_plan();
  phase_with_key(plan, "registry").scanners.push_back(source("t", [] { return std::vector<ScanHit>{hit("R", "HKCU\\x")}; }));
  ScanEngine engine(ScanOptions{}, plan);
  engine.cancel();
  Recorder rec;
  const auto results = engine.scan(rec.progress(), rec.on_hit());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(rec.percents.back(), 100);
}

// on_hit is called only for findings whose key is new to the whole scan. The walk's Same is
// already known, and the second identical Other repeats within the scanner. Only the Other with a
// different match type counts as new, so there are two calls.
TEST(ScanEngine, MergesByFindingKey) {
  ScanPlan plan = empty_plan();
  plan.phases.front().walk = [](const auto&, const ScanOptions&, std::vector<ScanHit>& out, std::int32_t&,
                                SourceCoverage&) { out.push_back(hit("Same", "C:\\a\\x.jar")); };
  phase_with_key(plan, "registry").scanners.push_back(source("t", [] {
    return std::vector<ScanHit>{
        hit("Same", "C:\\a\\x.jar"),                  // same key as the walk's: dropped
        hit("Other", "C:\\b\\y.jar"),                 // new
        hit("Other", "C:\\b\\y.jar"),                 // repeated within the scanner
        hit("Other", "C:\\b\\y.jar", "RegScanner"),   // another match type: another finding
    };
  }));
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  engine.scan(rec.progress(), rec.on_hit());
  EXPECT_EQ(rec.new_hits, (std::vector<std::string>{"Other", "Other"}));
}

// When two findings share a key, the first one kept wins, even though the later one carries the
// earlier timestamp; merging does not choose by time.
TEST(ScanEngine, DuplicateKeepsTheFirstFindingsTime) {
  ScanPlan plan = empty_plan();
  phase_with_key(plan, "registry").scanners.push_back(source("t", [] {
    ScanHit first = hit("Same", "C:\\a\\x.jar");
    first.at = "2026-12-01T10:00:00Z";
    ScanHit later = first;
    later.at = "2026-11-01T10:00:00Z";
    return std::vector<ScanHit>{first, later};
  }));
  ScanEngine engine(ScanOptions{}, plan);
  const auto results = engine.scan({}, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at, "2026-12-01T10:00:00Z");
}

// Each source runs on its own. A std::exception's message becomes its failure reason, and anything
// else thrown gets the fixed reason checked below. The next source in the phase and later phases
// still run and report their findings.
TEST(ScanEngine, ThrowingSourceFailsOnlyItself) {
  ScanPlan plan = empty_plan();
  auto& registry = phase_with_key(plan, "registry");
  registry.scanners.push_back(source("registry", [] { return std::vector<ScanHit>{hit("Reg", "HKCU\\a")}; }));
  registry.scanners.push_back(source("bat_files", []() -> std::vector<ScanHit> {
    throw std::runtime_error("batch files failed");
  }));
  registry.scanners.push_back(source("odd", []() -> std::vector<ScanHit> { throw 42; }));
  registry.scanners.push_back(source("after", [] { return std::vector<ScanHit>{hit("After", "HKCU\\b")}; }));
  phase_with_key(plan, "browser").scanners.push_back(
      source("browser", [] { return std::vector<ScanHit>{hit("Browser", "https://x")}; }));
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  engine.scan(rec.progress(), rec.on_hit());
  EXPECT_EQ(rec.new_hits, (std::vector<std::string>{"Reg", "After", "Browser"}));
  EXPECT_EQ(rec.percents.back(), 100);
  struct Case {
    const char* key;
    CoverageStatus status;
    const char* reason;
  };
  const Case kCases[] = {
      {"registry", CoverageStatus::complete, ""},
      {"bat_files", CoverageStatus::failed, "batch files failed"},
      {"odd", CoverageStatus::failed, "неизвестная ошибка"},
      {"after", CoverageStatus::complete, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const auto& list = engine.coverage();
    // Entries are looked up by their phase field, which holds the source key.
    const auto it = std::find_if(list.begin(), list.end(), [&](const SourceCoverage& e) { return e.phase == c.key; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->status, c.status);
    EXPECT_EQ(it->reason, c.reason);
  }
}

// Findings the walk pushed before throwing are kept. Because they were merged first, the registry
// source's identical finding is recognised as a duplicate and not reported.
TEST(ScanEngine, ThrowingWalkKeepsItsFindings) {
  ScanPlan plan = empty_plan();
  plan.phases.front().walk = [](const auto&, const ScanOptions&, std::vector<ScanHit>& out, std::int32_t&,
                                SourceCoverage&) {
    out.push_back(hit("Walk", "C:\\w\\a.jar"));
    throw std::runtime_error("walk failed");
  };
  phase_with_key(plan, "registry").scanners.push_back(
      source("t", [] { return std::vector<ScanHit>{hit("Walk", "C:\\w\\a.jar")}; }));
  ScanEngine engine(ScanOptions{}, plan);
  Recorder rec;
  const auto results = engine.scan(rec.progress(), rec.on_hit());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(rec.new_hits.empty());  // the trace duplicate was recognised
  // Coverage entry 0 is "locations", so the walk's entry is at index 1 and carries its exception
  // message.
  ASSERT_GE(engine.coverage().size(), 2u);
  EXPECT_EQ(engine.coverage()[1].phase, "files");
  EXPECT_EQ(engine.coverage()[1].status, CoverageStatus::failed);
  EXPECT_EQ(engine.coverage()[1].reason, "walk failed");
}

// Both callbacks are empty std::function objects. Calling one would throw bad_function_call, so
// this scan finishing with its finding shows the engine skips them.
TEST(ScanEngine, EmptyCallbacksAreNotCalled) {
  ScanPlan plan = empty_plan();
  phase_with_key(plan, "registry").scanners.push_back(
      source("t", [] { return std::vector<ScanHit>{hit("R", "HKCU\\x")}; }));
  ScanEngine engine(ScanOptions{}, plan);
  EXPECT_EQ(engine.scan({}, {}).size(), 1u);
}

// The program's table with every source's work replaced by nothing, its
// keys kept, Windows-only or not.
ScanPlan stub_plan() {
  // Indexing real.phases with i relies on empty_plan coming from the same default_scan_plan, so
  // both tables have the same phases in the same order.
  ScanPlan plan = empty_plan();
  const ScanPlan real = default_scan_plan();
  for (std::size_t i = 0; i < plan.phases.size(); ++i) {
    // A real walk becomes one that does nothing, and each real source becomes one with the same
    // key that finds nothing, so coverage keeps one entry per real source.
    if (real.phases[i].walk) plan.phases[i].walk = [](auto&&...) {};
    for (const TraceSource& s : real.phases[i].scanners) plan.phases[i].scanners.push_back(source(s.key, none));
  }
  return plan;
}

std::vector<std::string> keys_of(const std::vector<SourceCoverage>& list) {
  std::vector<std::string> keys;
  for (const SourceCoverage& e : list) keys.push_back(e.phase);
  return keys;
}

// The list holds locations, then files, then one entry per source in scan order; grouped phases
// such as shellbag_jumplist appear as their separate sources.
TEST(ScanEngine, CoverageNamesEverySourceInScanOrder) {
  const std::vector<std::string> kKeys = {"locations", "files",    "java_processes", "registry",   "bat_files",
                                          "browser",   "anti_forensics", "prefetch", "shellbag",   "jumplist",
                                          "recent",    "recycle_bin",    "usb",      "minecraft",  "system",
                                          "usn_journal"};
  struct Case {
    const char* name;
    bool processes;
    CoverageStatus java;
    const char* java_reason;
  };
  const Case kCases[] = {
      {"processes on", true, CoverageStatus::complete, ""},
      {"processes off", false, CoverageStatus::skipped, "отключено в настройках"},
  };
  // With processes off, the java_processes source still gets an entry, marked skipped with the
  // settings reason; every other entry is complete with no reason.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScanOptions o;
    o.scan_processes = c.processes;
    ScanEngine engine(o, stub_plan());
    engine.scan({}, {});
    ASSERT_EQ(keys_of(engine.coverage()), kKeys);
    for (const SourceCoverage& e : engine.coverage()) {
      SCOPED_TRACE(e.phase);
      if (e.phase == "java_processes") {
        EXPECT_EQ(e.status, c.java);
        EXPECT_EQ(e.reason, c.java_reason);
      } else {
        EXPECT_EQ(e.status, CoverageStatus::complete);
        EXPECT_EQ(e.reason, "");
      }
    }
  }
}

TEST(ScanEngine, StopMarksTheSourcesNotRunSkipped) {
  ScanPlan plan = stub_plan();
  ScanEngine* engine_ptr = nullptr;
  // The player stops the scan while the registry is read: the registry
  // keeps what it says, the rest of its phase and every later source are
  // skipped.
  phase_with_key(plan, "registry").scanners.front() = {"registry", [&](const ScanOptions&, SourceCoverage& c) {
                                                         // The count set before the cancel stays in the
                                                         // registry's entry, which remains complete because
                                                         // the source itself returned normally.
                                                         c.set_count("keys_read", 3);
                                                         engine_ptr->cancel();
                                                         return std::vector<ScanHit>{};
                                                       }};
  ScanEngine engine(ScanOptions{}, plan);
  engine_ptr = &engine;
  engine.scan({}, {});
  bool after_stop = false;
  for (const SourceCoverage& e : engine.coverage()) {
    SCOPED_TRACE(e.phase);
    if (e.phase == "registry") {
      EXPECT_EQ(e.status, CoverageStatus::complete);
      EXPECT_EQ(e.count("keys_read"), 3u);
      after_stop = true;
      continue;
    }
    // Entries before the registry ran normally and are not checked.
    if (!after_stop) continue;
    EXPECT_EQ(e.status, CoverageStatus::skipped);
    EXPECT_EQ(e.reason, "проверка остановлена игроком");
  }
  // Sources that never ran still get entries, so the list still ends with the last source.
  EXPECT_EQ(keys_of(engine.coverage()).back(), "usn_journal");
}

TEST(ScanEngine, CoverageCarriesTheSourcesOwnFindingsAndTime) {
  ScanPlan plan = empty_plan();
  plan.locations = [](bool) {
    // The locations entry counts all four roots under "roots" but records only the mods folder and
    // /Nurik under "found" and in its paths. Both Downloads roots are left out, including the one
    // with non-ASCII bytes.
    return std::vector<ScanLocation>{{L"Minecraft Mods", "/home/p/AppData/Roaming/.minecraft/mods", "critical"},
                                     {L"Downloads", "/home/p/Downloads", "critical"},
                                     {L"Nurik", "/Nurik", "critical"},
                                     // A localised Linux folder: bytes outside ASCII in the path.
                                     {L"Downloads", "/home/p/\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8", "critical"}};
  };
  phase_with_key(plan, "usn_journal").scanners.push_back({"usn_journal", [](const ScanOptions&, SourceCoverage& c) {
                                                            // A status the source marks itself, here no_rights,
                                                            // is kept rather than replaced with complete, and
                                                            // the entry's ms holds the source's run time.
                                                            c.mark(CoverageStatus::no_rights, "нет прав администратора");
                                                            c.set_count("records", 0);
                                                            // long enough to be measured on any clock
                                                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                                            return std::vector<ScanHit>{};
                                                          }});
  ScanEngine engine(ScanOptions{}, plan);
  engine.scan({}, {});
  const auto& list = engine.coverage();
  ASSERT_EQ(keys_of(list), (std::vector<std::string>{"locations", "usn_journal"}));
  EXPECT_EQ(list[0].count("found"), 2u);
  EXPECT_EQ(list[0].count("roots"), 4u);
  EXPECT_EQ(list[0].status, CoverageStatus::complete);
  EXPECT_EQ(list[0].paths, (std::vector<std::string>{"/home/p/AppData/Roaming/.minecraft/mods", "/Nurik"}));
  EXPECT_EQ(list[1].status, CoverageStatus::no_rights);
  EXPECT_EQ(list[1].reason, "нет прав администратора");
  // The bound is 25 rather than 30 to leave room for coarse clocks.
  EXPECT_GE(list[1].ms, 25);
}

TEST(ScanEngine, WindowsOnlySourceIsNotRunElsewhere) {
  ScanPlan plan = empty_plan();
  bool ran = false;
  // The third field marks the source as Windows-only.
  phase_with_key(plan, "usn_journal").scanners.push_back({"usn_journal",
                                                          [&](const ScanOptions&, SourceCoverage&) {
                                                            ran = true;
                                                            return std::vector<ScanHit>{};
                                                          },
                                                          true});
  ScanEngine engine(ScanOptions{}, plan);
  engine.scan({}, {});
  // With the empty plan this is the only source, so its entry follows "locations" as the last one.
  const SourceCoverage& entry = engine.coverage().back();
  // On Windows the source runs; elsewhere it is never called and its entry says not_available with
  // the fixed reason.
  EXPECT_EQ(ran, platform::has_windows_state());
  if (!platform::has_windows_state()) {
    EXPECT_EQ(entry.status, CoverageStatus::not_available);
    EXPECT_EQ(entry.reason, "только в Windows");
  }
}

}  // namespace
}  // namespace kestrel
