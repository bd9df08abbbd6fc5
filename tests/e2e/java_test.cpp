// The Java phase end to end on Linux: the command-line scan of the native
// build finds the markers a running JVM holds far into its heap, says what it
// read in the activity log, and reports nothing for a clean JVM.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/target.h"
#include "support/posix/java_holder.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;

TEST(JavaPhaseNative, CliScanReadsRunningJvms) {
  const auto target = make_target("native");
  if (!target) GTEST_SKIP() << "the native build is not available";
  target->reset_user_data();
  test::JavaHolder cheat({"-javaagent:", "StaffList"}, 200, "384m");
  ASSERT_TRUE(cheat.ready()) << cheat.problem();
  test::JavaHolder clean({}, 32, "128m");
  ASSERT_TRUE(clean.ready()) << clean.problem();

  const fs::path out = target->home() / "kestrel-e2e-java.json";
  fs::remove(out);
  const RunResult r = target->run({"--cli", target->arg_path(out)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto report = nlohmann::json::parse(test::read_file(out));
  fs::remove(out);

  const std::string cheat_path = "Java PID " + std::to_string(cheat.pid());
  const std::string clean_path = "Java PID " + std::to_string(clean.pid());
  std::vector<std::string> cheat_findings;
  for (const auto& hit : report.at("results")) {
    const std::string path = hit.at("path").get<std::string>();
    EXPECT_NE(path, clean_path) << hit.dump();
    if (path == cheat_path) {
      cheat_findings.push_back(hit.at("threat_name").get<std::string>() + " | " + hit.at("match_type").get<std::string>());
    }
  }
  // One finding per path: the engine keeps the first of the critical rows.
  EXPECT_EQ(cheat_findings, std::vector<std::string>{"Java Agent Inject | Java runtime"}) << report.dump(1);

  const std::string log = test::read_file(target->logs_dir() / "activity.log");
  for (const pid_t pid : {cheat.pid(), clean.pid()}) {
    EXPECT_NE(log.find("] java memory: PID " + std::to_string(pid) + ": read "), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace kestrel::e2e
