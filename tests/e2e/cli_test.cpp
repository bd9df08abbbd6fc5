// The command line as a user meets it: exit codes, the report file, the
// activity log, crash reports.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using CommandLine = TargetTest;

// An empty part always counts as found, since find("") returns 0.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool ends_with(const std::string& text, const std::string& tail) {
  // The size guard comes first because text.size() - tail.size() would wrap around for a text
  // shorter than the tail; "ab" against "  ]\n}\n" returns false without calling compare.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(CommandLine, CliScanWritesTheReportAndLogsEveryPhase) {
  const fs::path out = target().home() / "kestrel-e2e-report.json";
  // Removing a report left by an earlier run means the read below sees only what this run wrote.
  fs::remove(out);
  const RunResult r = target().run({"--cli", target().arg_path(out)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string report = test::read_file(out);
  fs::remove(out);
  // rfind starting at position 0 can only match at the very beginning, so 0 means the report opens
  // with this prefix and npos means it does not.
  EXPECT_EQ(report.rfind("{\n  \"files_checked\": ", 0), 0u) << report;
  // Together with the prefix check, this pins the report's framing: an object whose last member is
  // an array closed on its own line, then a final newline.
  EXPECT_TRUE(ends_with(report, "  ]\n}\n")) << report;

  const std::string log = test::read_file(target().logs_dir() / "activity.log");
  EXPECT_TRUE(contains(log, "] crash logging initialized\n  phase: startup\n")) << log;
  // Each phase needs an enter line followed by an indented line naming the same phase;
  // SCOPED_TRACE makes a failure name the missing phase.
  for (const char* phase : {"scan_begin", "hash_db", "files", "java_processes", "registry", "browser",
                            "anti_forensics", "shellbag_jumplist", "usb_minecraft_system", "usn_journal"}) {
    SCOPED_TRACE(phase);
    EXPECT_TRUE(contains(log, std::string("] enter phase: ") + phase + "\n  phase: " + phase + "\n")) << log;
  }
}

// The report keeps its format; what each source covered goes beside it
// when asked for. Under Wine (whose processes run with an administrator's
// token) the change journal and the prefetch folder still cannot be read,
// and the entries say why.
TEST_P(CommandLine, CliWritesCoverageBesideTheReportWhenAsked) {
  const fs::path out = target().home() / "kestrel-e2e-report.json";
  const fs::path coverage_file = target().home() / "kestrel-e2e-coverage.json";
  fs::remove(out);
  fs::remove(coverage_file);
  const RunResult r =
      target().run({"--cli", target().arg_path(out), "--coverage", target().arg_path(coverage_file)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string report = test::read_file(out);
  EXPECT_EQ(report.rfind("{\n  \"files_checked\": ", 0), 0u) << report;
  EXPECT_FALSE(contains(report, "coverage")) << report;
  // With exceptions turned off, bad input gives a discarded value instead of a throw, so the
  // is_object check below fails and prints the dump.
  const nlohmann::json file = nlohmann::json::parse(test::read_file(coverage_file), nullptr, false);
  fs::remove(out);
  fs::remove(coverage_file);
  ASSERT_TRUE(file.is_object() && file.contains("coverage")) << file.dump();
  std::map<std::string, nlohmann::json> by_key;
  // Entries are keyed by their phase name; a later entry with the same phase replaces the earlier
  // one in the map, while the size check below counts the raw array.
  for (const nlohmann::json& entry : file.at("coverage")) by_key[entry.at("phase")] = entry;
  EXPECT_EQ(file.at("coverage").size(), 16u) << file.dump();
  EXPECT_NE(by_key["java_processes"].at("status"), "skipped") << "the deep scan reads processes";
  for (const char* source : {"usn_journal", "prefetch"}) {
    SCOPED_TRACE(source);
    const nlohmann::json& entry = by_key[source];
    // An entry without a status defaults to complete and fails here; one without a reason defaults
    // to "" and fails the next check.
    EXPECT_NE(entry.value("status", "complete"), "complete") << entry.dump();
    EXPECT_NE(entry.value("reason", ""), "") << entry.dump();
    std::cout << target().name() << " " << source << ": " << entry.dump() << "\n";
  }

  // --coverage with no path after it must be a usage error: exit 2, the usage text, and no scan,
  // so out, removed above, stays absent.
  const RunResult missing = target().run({"--cli", target().arg_path(out), "--coverage"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(contains(missing.err, "--coverage <coverage.json>")) << missing.err;
  EXPECT_FALSE(fs::exists(out)) << "no scan for a usage error";
}

TEST_P(CommandLine, CliWithoutPathPrintsUsage) {
  const RunResult r = target().run({"--cli"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "Usage: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "--cli <out.json>")) << r.err;
}

TEST_P(CommandLine, UnopenableOutputExitsThreeAndWritesNothing) {
  const fs::path dir = target().home() / "kestrel-e2e-missing-dir";
  fs::remove_all(dir);
  const RunResult r = target().run({"--cli", target().arg_path(dir / "out.json")});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_FALSE(fs::exists(dir));
}

TEST_P(CommandLine, AppendsToTheActivityLog) {
  // Both runs stop at the usage error but each still starts crash logging, so a log that is
  // appended to holds two init lines, not one.
  ASSERT_EQ(target().run({"--cli"}).exit_code, 2);
  ASSERT_EQ(target().run({"--cli"}).exit_code, 2);
  const std::string log = test::read_file(target().logs_dir() / "activity.log");
  size_t count = 0;
  // The search resumes one past each hit, so each occurrence is counted exactly once.
  for (size_t pos = 0; (pos = log.find("crash logging initialized", pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 2u) << log;
}

TEST_P(CommandLine, CrashLeavesReportsNamingTheFault) {
  const RunResult r = target().run_helper("kestrel_crash_probe", {});
  // A crash can show up as a nonzero exit code or as a terminating signal; either one passes.
  EXPECT_TRUE(r.exit_code != 0 || r.term_signal != 0);
  const std::string latest = test::read_file(target().logs_dir() / "crash_latest.log");
  ASSERT_FALSE(latest.empty()) << r.err;
  EXPECT_EQ(latest.rfind("=== KestrelChecker crash log ===\nTime: ", 0), 0u) << latest;
  EXPECT_TRUE(contains(latest, "\nPhase: probe\n")) << latest;
  EXPECT_TRUE(contains(latest, "\nException: ACCESS_VIOLATION (0xC0000005)\n")) << latest;
  EXPECT_TRUE(contains(latest, "\nAccess: write at 0000000000000000\n")) << latest;
  EXPECT_TRUE(contains(latest, "Stack (")) << latest;

  bool stamped = false;
  for (const auto& entry : fs::directory_iterator(target().logs_dir())) {
    const std::string name = entry.path().filename().string();
    // A stamped copy is recognized by its prefix and by having exactly the length of the sample
    // name; the sample's digits matter only for their count.
    if (name.rfind("crash_2", 0) == 0 && name.size() == std::string("crash_20261213_123456.log").size()) {
      stamped = true;
      // Each stamped copy must match crash_latest.log byte for byte.
      EXPECT_EQ(test::read_file(entry.path()), latest);
    }
  }
  EXPECT_TRUE(stamped);
}

TEST_P(CommandLine, UncaughtExceptionIsLoggedWithoutCrashFiles) {
  const RunResult r = target().run_helper("kestrel_crash_probe", {"terminate"});
  EXPECT_TRUE(r.exit_code != 0 || r.term_signal != 0);
  const std::string log = test::read_file(target().logs_dir() / "activity.log");
  EXPECT_TRUE(contains(log, "] std::terminate() called\n  phase: probe\n")) << log;
  size_t inits = 0;
  for (size_t pos = 0; (pos = log.find("crash logging initialized", pos)) != std::string::npos; ++pos) ++inits;
  // A single init line shows the terminate path wrote into the same activity log without a second
  // crash-logging start.
  EXPECT_EQ(inits, 1u) << log;
  // No crash_latest.log may exist, because the terminate path logs to the activity log and not to
  // crash files.
  EXPECT_FALSE(fs::exists(target().logs_dir() / "crash_latest.log"));
}

KESTREL_E2E_ON_BOTH_TARGETS(CommandLine);

// Linux keeps file names as bytes; a home folder outside ASCII must work
// like any other (std::filesystem's wide conversions would throw there).
TEST(CommandLineNative, HomeFolderOutsideAscii) {
  const char* exe = std::getenv("KESTREL_NATIVE_EXE");
  // Without the variable the test is skipped rather than failed.
  if (exe == nullptr) GTEST_SKIP() << "the native build is not available";
  test::TempDir dir;
  const fs::path home = dir / "Домашняя папка";
  fs::create_directories(home / "Downloads" / "cheats");
  const fs::path out = home / "отчёт.json";
  // HOME is overridden only for the child, so its logs land under the non-ASCII home's
  // .kestrelchecker folder, which is read below.
  const RunResult r = run_process({exe, "--cli", out.string()}, {{"HOME", home.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(ends_with(test::read_file(out), "  ]\n}\n"));
  // Finding the files phase in that log shows logging worked under the non-ASCII home, not only
  // the report write.
  EXPECT_TRUE(contains(test::read_file(home / ".kestrelchecker" / "logs" / "activity.log"), "enter phase: files"));
}

}  // namespace
}  // namespace kestrel::e2e
