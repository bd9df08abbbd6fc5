// The player's check, as the window and --check run it, against a panel
// double: which requests go out, which steps are announced, and where the
// check ends for each answer of the panel and each step the caller stops at.
#include "app/check_flow.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/engine.h"
#include "support/http_server.h"

namespace kestrel {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::TestHttpServer;

TEST(CheckFlow, StepsRequestsAndOutcomes) {
  struct Case {
    const char* name;
    bool consume_key;
    std::string key;
    HttpReply consume_reply;
    HttpReply submit_reply;
    int stop_at;  // the step whose proceed() says false; -1: none
    CheckStatus status;
    std::string message;
    std::vector<std::string> requests;  // targets the panel saw
    std::vector<CheckStep> steps;
  };
  const HttpReply ok{200, R"({"ok":true})"};
  const std::vector<CheckStep> all = {CheckStep::key_accepted, CheckStep::scan_finished, CheckStep::submitting};
  const Case kCases[] = {
      {"submitted", true, "KC-1", ok, ok, -1, CheckStatus::submitted, "",
       {"/api/keys/consume", "/api/scans/submit"}, all},
      {"key refused", true, "KC-1", {400, R"({"detail":"Ключ уже использован"})"}, ok, -1, CheckStatus::key_refused,
       "Ключ уже использован", {"/api/keys/consume"}, {}},
      {"report refused", true, "KC-1", ok, {400, R"({"detail":"Сначала активируйте ключ в чекере"})"}, -1,
       CheckStatus::submit_failed, "Сначала активируйте ключ в чекере", {"/api/keys/consume", "/api/scans/submit"},
       all},
      {"no key to consume", false, "", ok, ok, -1, CheckStatus::not_submitted, "", {},
       {CheckStep::key_accepted, CheckStep::scan_finished}},
      {"a key used unconsumed", false, "KC-1", ok, ok, -1, CheckStatus::submitted, "", {"/api/scans/submit"}, all},
      {"stopped before the scan", true, "KC-1", ok, ok, 0, CheckStatus::abandoned, "", {"/api/keys/consume"},
       {CheckStep::key_accepted}},
      {"stopped after the scan", true, "KC-1", ok, ok, 1, CheckStatus::abandoned, "", {"/api/keys/consume"},
       {CheckStep::key_accepted, CheckStep::scan_finished}},
      {"stopped before the submission", true, "KC-1", ok, ok, 2, CheckStatus::abandoned, "", {"/api/keys/consume"},
       all},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHttpServer panel([&c](const HttpRequest& r) {
      return r.target == "/api/keys/consume" ? c.consume_reply : c.submit_reply;
    });
    CheckRequest request;
    request.api_url = panel.base_url();
    request.key = c.key;
    request.consume_key = c.consume_key;
    request.scan_processes = false;
    std::vector<CheckStep> steps;
    std::shared_ptr<ScanEngine> engine;
    CheckCallbacks callbacks;
    callbacks.proceed = [&](CheckStep step) {
      steps.push_back(step);
      return static_cast<int>(step) != c.stop_at;
    };
    callbacks.scan_started = [&](const std::shared_ptr<ScanEngine>& e) { engine = e; };
    const CheckOutcome outcome = run_check_flow(request, callbacks);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(steps, c.steps);
    // The engine is handed over exactly when a scan runs.
    const bool scanned = std::find(c.steps.begin(), c.steps.end(), CheckStep::scan_finished) != c.steps.end();
    EXPECT_EQ(engine != nullptr, scanned);
    std::vector<std::string> targets;
    for (const auto& r : panel.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.requests);
  }
}

TEST(CheckFlow, UnreachablePanel) {
  CheckRequest request;
  request.api_url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  request.key = "KC-1";
  bool scanned = false;
  CheckCallbacks callbacks;
  callbacks.scan_started = [&](const std::shared_ptr<ScanEngine>&) { scanned = true; };
  EXPECT_EQ(run_check_flow(request, callbacks).status, CheckStatus::panel_unreachable);
  request.api_url.clear();
  EXPECT_EQ(run_check_flow(request, callbacks).status, CheckStatus::panel_unreachable);
  EXPECT_FALSE(scanned);
}

}  // namespace
}  // namespace kestrel
