// The webhook told of arriving reports: the message, delivery off the
// request's path, retries and giving up, against a receiver in the test.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "panel/panel.h"
#include "panel/panel_db_fixture.h"
#include "panel/webhook.h"
#include "support/http_server.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// Waits until the receiver has had n requests; false after ten seconds.
bool received(const test::TestHttpServer& server, size_t n) {
  // Polls every 10 ms for at most 1000 rounds, so the wait ends as soon as n requests have
  // arrived. The count is checked once more after the loop, so a count reached during the last
  // sleep still returns true.
  for (int i = 0; i < 1000 && server.requests().size() < n; ++i) std::this_thread::sleep_for(10ms);
  return server.requests().size() >= n;
}

WebhookSettings fast(const std::string& url) {
  WebhookSettings s;
  s.url = url;
  s.public_base = "https://panel.example";
  s.first_pause = 20ms;
  s.timeout = 5000ms;
  return s;
}

// The threat list mixes known levels with an entry lacking "level" and a bare number. The expected
// counts (2 critical, 1 high, 0 medium, 1 low) show that those two fall in no level, yet "Находок:
// 6" counts all six array elements.
TEST(WebhookMessage, CarriesTheReportAndPingsNoOne) {
  ArrivedReport r;
  r.id = 7;
  r.key = "KC-1111-2222-3333";
  r.hostname = "@everyone's PC";
  r.usernames_json = R"(["<@123456>","Steve","@here"])";
  r.threats_json = R"([{"level":"critical"},{"level":"critical"},{"level":"high"},{"level":"low"},{"x":1},2])";
  const auto m = nlohmann::json::parse(webhook_message(r, "https://panel.example"));
  // Two guards against pings are checked. The message's allowed_mentions.parse list must be empty,
  // and the fields below must have their mention text broken up.
  EXPECT_EQ(m["allowed_mentions"]["parse"], nlohmann::json::array());
  EXPECT_EQ(m["content"], "Новый отчёт проверки: KC-1111-2222-3333");
  const auto& embed = m["embeds"][0];
  EXPECT_EQ(embed["url"], "https://panel.example/#/report/7");
  EXPECT_EQ(embed["title"], "Отчёт KC-1111-2222-3333");
  std::map<std::string, std::string> fields;
  for (const auto& f : embed["fields"]) fields[f["name"]] = f["value"];
  EXPECT_EQ(fields["Критические"], "2");
  EXPECT_EQ(fields["Высокие"], "1");
  EXPECT_EQ(fields["Средние"], "0");
  EXPECT_EQ(fields["Низкие"], "1");
  // A zero-width space (U+200B) follows each "@", so "@everyone" no longer appears as written.
  EXPECT_EQ(fields["Компьютер"], "@\u200beveryone's PC");
  EXPECT_EQ(fields["Аккаунты"], "<@\u200b123456>, Steve, @\u200bhere");
  const std::string text = m.dump();
  // Searches the whole serialized message rather than single fields, so a ping surviving in the
  // content, title or any field fails the test.
  for (const char* ping : {"@everyone", "@here", "<@1"}) EXPECT_EQ(text.find(ping), std::string::npos) << ping;
  EXPECT_NE(embed["description"].get<std::string>().find("Находок: 6"), std::string::npos);
}

class WebhookDelivery : public test::PanelDbTest {
 protected:
  // Generates and consumes a fresh key, then submits through handle_request. log_id is read from
  // the answer, and atoi gives 0 if it is absent. The host is pasted into the JSON unescaped, so
  // callers pass plain names without quotes or backslashes.
  int submit(const std::string& host) {
    std::string created, expires;
    const std::string key = db().generate_key(created, expires);
    EXPECT_TRUE(db().consume_key(key));
    HttpRequest req;
    req.is_post = true;
    req.path = "/api/scans/submit";
    req.body = "{\"key\":\"" + key + "\",\"hostname\":\"" + host + "\",\"threats\":[{\"level\":\"high\"}]}";
    const HttpAnswer a = handle_request(req, context_);
    EXPECT_EQ(a.status, 200) << a.body;
    return std::atoi(json_member_value(a.body, "log_id").c_str());
  }
  // context_.db points at the fixture's database. Each test assigns its own notifier.
  void SetUp() override {
    PanelDbTest::SetUp();
    context_.token = "owner-token";
    context_.db = &db();
  }
  PanelContext context_;
};

TEST_F(WebhookDelivery, OneMessagePerReport) {
  test::TestHttpServer receiver([](const test::HttpRequest&) { return test::HttpReply{204, ""}; });
  WebhookNotifier notifier(fast(receiver.base_url() + "/hooks/secret-token"));
  context_.notifier = &notifier;
  const int first = submit("A");
  const int second = submit("B");
  ASSERT_TRUE(received(receiver, 2));
  // Once both requests have arrived, the extra 100 ms gives any duplicate send time to land, so
  // the exact count of 2 means something.
  std::this_thread::sleep_for(100ms);
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/hooks/secret-token");
    // rfind with position 0 is a prefix test, so "application/json; charset=utf-8" passes too.
    EXPECT_EQ(requests[i].headers.at("content-type").rfind("application/json", 0), 0u);
    const auto m = nlohmann::json::parse(requests[i].body);
    // Request 0 must link the first report, so deliveries are expected to reach the receiver in
    // submission order.
    EXPECT_EQ(m["embeds"][0]["url"], "https://panel.example/#/report/" + std::to_string(i == 0 ? first : second));
  }
}

TEST_F(WebhookDelivery, FailedSendsAreTriedAgainThenGivenUp) {
  struct Case {
    const char* name;
    int failures;  // answers of 500 before a 204
    size_t sends;  // requests the receiver gets for one report
  };
  // With 2 failures the receiver answers 500, 500, 204, which is three sends. With 100 failures
  // every answer is 500, and the notifier stops after four sends.
  const Case kCases[] = {{"delivered on the third try", 2, 3}, {"given up after four tries", 100, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    test::TestHttpServer receiver([&](const test::HttpRequest&) {
      return test::HttpReply{seen++ < c.failures ? 500 : 204, ""};
    });
    {
      // The notifier lives only in this block, and context_.notifier is cleared before the block
      // ends, so the context never points at a destroyed notifier.
      WebhookNotifier notifier(fast(receiver.base_url() + "/hook"));
      context_.notifier = &notifier;
      submit("C");
      ASSERT_TRUE(received(receiver, c.sends));
      // The 300 ms pause lets any unwanted extra retry arrive before the exact count is checked.
      std::this_thread::sleep_for(300ms);
      context_.notifier = nullptr;
    }
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), c.sends);
    // Every retry resends the identical body.
    for (const auto& r : requests) EXPECT_EQ(r.body, requests[0].body);
  }
}

// Nothing listens on the chosen loopback port, so each send fails. Both submissions must still get
// a positive log_id.
TEST_F(WebhookDelivery, AnUnreachableWebhookNeverFailsASubmission) {
  WebhookSettings settings = fast("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/hook");
  WebhookNotifier notifier(settings);
  context_.notifier = &notifier;
  EXPECT_GT(submit("D"), 0);
  EXPECT_GT(submit("E"), 0);
}

}  // namespace
}  // namespace kestrel
