// The player's check, as the window and --check run it, against a panel
// double: which requests go out, which steps are announced, and where the
// check ends for each answer of the panel and each step the caller stops at.
#include "app/check_flow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/delivery.h"
#include "scan/engine.h"
#include "support/deflated.h"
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
      // Refused deflated, then the same report plain: that refusal stands.
      {"report refused", true, "KC-1", ok, {400, R"({"detail":"Сначала активируйте ключ в чекере"})"}, -1,
       CheckStatus::submit_failed, "Сначала активируйте ключ в чекере",
       {"/api/keys/consume", "/api/scans/submit", "/api/scans/submit"}, all},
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
    forget_kept_report(c.key);  // a refused report of the case before waits under the same key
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

// A panel that consumed the key and then went away: the report waits on
// disk, and the next check under the same key sends it without consuming the
// key or scanning; another key never gets it.
TEST(CheckFlow, UndeliveredReportIsKeptAndSentAgain) {
  const std::string key = "KC-KEPT-0001";
  forget_kept_report(key);
  std::atomic<bool> submit_answers{false};
  TestHttpServer panel([&](const HttpRequest& r) {
    if (r.target == "/api/keys/consume") return HttpReply{200, R"({"ok":true})"};
    return submit_answers.load() ? HttpReply{200, R"({"ok":true})"} : HttpReply{0, "", "", true};
  });
  CheckRequest request;
  request.api_url = panel.base_url();
  request.key = key;
  request.scan_processes = false;
  request.delivery = DeliveryPolicy{3, std::chrono::milliseconds(1)};

  struct Run {
    std::vector<CheckStep> steps;
    bool scanned = false;
    CheckOutcome outcome;
  };
  const auto run = [](const CheckRequest& req) {
    Run r;
    CheckCallbacks callbacks;
    callbacks.proceed = [&r](CheckStep step) {
      r.steps.push_back(step);
      return true;
    };
    callbacks.scan_started = [&r](const std::shared_ptr<ScanEngine>&) { r.scanned = true; };
    r.outcome = run_check_flow(req, callbacks);
    return r;
  };
  const auto targets = [&panel] {
    std::vector<std::string> out;
    for (const auto& r : panel.requests()) out.push_back(r.target);
    return out;
  };

  // Three tries, no answer: the failure is told and the report kept.
  const Run failed = run(request);
  EXPECT_EQ(failed.outcome.status, CheckStatus::submit_failed);
  EXPECT_EQ(failed.outcome.message, "Не удалось отправить результат на панель");
  EXPECT_TRUE(failed.outcome.kept);
  EXPECT_TRUE(failed.scanned);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/keys/consume", "/api/scans/submit", "/api/scans/submit",
                                                 "/api/scans/submit"}));
  const std::optional<std::string> kept = kept_report(key);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, test::report_sent(panel.requests().back())) << "the report kept is the one sent";
  EXPECT_EQ(failed.outcome.report, *kept);

  // Another key: a check of its own, the kept report stays where it is.
  CheckRequest other = request;
  other.key = "KC-KEPT-0002";
  const Run fresh = run(other);
  EXPECT_TRUE(fresh.scanned);
  EXPECT_EQ(panel.requests()[4].target, "/api/keys/consume");
  EXPECT_NE(test::report_sent(panel.requests().back()), *kept);
  EXPECT_TRUE(kept_report(key).has_value());
  forget_kept_report(other.key);

  // The same key once the panel is back: the kept report, byte for byte,
  // without a key step or a scan; then it is gone.
  submit_answers = true;
  const size_t before = panel.requests().size();
  const Run again = run(request);
  EXPECT_EQ(again.outcome.status, CheckStatus::submitted);
  EXPECT_TRUE(again.outcome.resent);
  EXPECT_FALSE(again.scanned);
  EXPECT_EQ(again.steps, std::vector<CheckStep>{CheckStep::resending});
  ASSERT_EQ(panel.requests().size(), before + 1);
  EXPECT_EQ(panel.requests().back().target, "/api/scans/submit");
  EXPECT_EQ(test::report_sent(panel.requests().back()), *kept);
  EXPECT_FALSE(kept_report(key).has_value());

  // And the next check under the key consumes it again, as any check does.
  run(request);
  EXPECT_EQ(panel.requests()[before + 1].target, "/api/keys/consume");
  forget_kept_report(key);
}

// «Повторить»: the kept report, or the one in memory when the disk would not
// take it.
TEST(CheckFlow, DeliverAgain) {
  TestHttpServer panel([](const HttpRequest&) { return HttpReply{200, R"({"ok":true})"}; });
  CheckRequest request;
  request.api_url = panel.base_url();
  request.key = "KC-AGAIN-01";
  forget_kept_report(request.key);
  const std::string on_disk = R"({"key":"KC-AGAIN-01","from":"disk"})";
  const std::string in_memory = R"({"key":"KC-AGAIN-01","from":"memory"})";

  EXPECT_EQ(deliver_again(request, in_memory, {}).status, CheckStatus::submitted);
  ASSERT_TRUE(keep_report(request.key, on_disk));
  const CheckOutcome outcome = deliver_again(request, in_memory, {});
  EXPECT_EQ(outcome.status, CheckStatus::submitted);
  EXPECT_TRUE(outcome.resent);
  EXPECT_FALSE(kept_report(request.key).has_value());
  EXPECT_EQ(deliver_again(request, "", {}).status, CheckStatus::not_submitted) << "nothing left to send";
  const auto requests = panel.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::report_sent(requests[0]), in_memory);
  EXPECT_EQ(test::report_sent(requests[1]), on_disk);
}

}  // namespace
}  // namespace kestrel
