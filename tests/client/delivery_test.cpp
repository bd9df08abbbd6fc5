// Report delivery: the report kept on disk until the panel acknowledged it,
// never handed out under another key; the tries and pauses against a panel
// on a loopback port; the report deflated, and plain for a panel that does
// not take it so; the upload's progress.
#include "client/delivery.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "support/deflated.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::HttpRequest;
using test::TestHttpServer;

std::string body_for(const std::string& key) { return R"({"key":")" + key + R"(","files_checked":3,"threats":[]})"; }

// Each case plants a file at the path for `stored_under` and asks `kept_report` for `asked`. A
// report is handed back only when the asked key is non-empty, the file is there, and the file
// parses as a report whose own "key" equals the asked key exactly. So a body naming KC-AAAA-11110
// under KC-AAAA-1111 is refused, and so is text that merely contains `"key":"KC-AAAA-1111"`.
TEST(KeptReport, OnlyUnderItsOwnKey) {
  struct Case {
    const char* name;
    std::string stored_under;  // the key whose file is written
    std::string body;          // what the file holds
    // The key passed to `kept_report`; `found` says whether a value must come back, and if so it
    // must equal `body` byte for byte.
    std::string asked;
    bool found;
  };
  const Case kCases[] = {
      {"the same key", "KC-AAAA-1111", body_for("KC-AAAA-1111"), "KC-AAAA-1111", true},
      {"another key", "KC-AAAA-1111", body_for("KC-AAAA-1111"), "KC-BBBB-2222", false},
      {"a file that names another key", "KC-AAAA-1111", body_for("KC-BBBB-2222"), "KC-AAAA-1111", false},
      {"a key that only starts alike", "KC-AAAA-1111", body_for("KC-AAAA-11110"), "KC-AAAA-1111", false},
      {"not a report", "KC-AAAA-1111", "garbage \"key\":\"KC-AAAA-1111\"", "KC-AAAA-1111", false},
      {"an empty file", "KC-AAAA-1111", "", "KC-AAAA-1111", false},
      {"no key asked", "", body_for(""), "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The unsent folder is emptied before every case so that a file left by an earlier case cannot
    // answer this one; the error_code overload keeps a missing folder from throwing.
    fs::remove_all(data_folder() / "unsent", ec);
    fs::create_directories(kept_report_path(c.stored_under).parent_path());
    // The file is written directly rather than through `keep_report`, so that malformed or
    // mismatched bodies can be planted.
    test::write_file(kept_report_path(c.stored_under), c.body);
    const std::optional<std::string> kept = kept_report(c.asked);
    EXPECT_EQ(kept.has_value(), c.found);
    // Checking `kept` as well means a wrongly missing value fails only the `has_value` expectation
    // instead of dereferencing an empty optional.
    if (c.found && kept) {
      EXPECT_EQ(*kept, c.body);
    }
  }
}

TEST(KeptReport, WrittenWholeAndPrivateThenForgotten) {
  const std::string key = "KC-KEEP-0001";
  const std::string other = "KC-KEEP-0002";
  std::error_code ec;
  fs::remove_all(data_folder() / "unsent", ec);
  // The second `keep_report` for the same key must replace this body, so `kept_report(key)` later
  // returns it without the "old" suffix.
  ASSERT_TRUE(keep_report(key, body_for(key) + "old"));
  ASSERT_TRUE(keep_report(key, body_for(key)));
  ASSERT_TRUE(keep_report(other, body_for(other)));
  EXPECT_NE(kept_report_path(key), kept_report_path(other));
  EXPECT_EQ(kept_report(key), body_for(key));
  EXPECT_EQ(kept_report_path(key).parent_path(), data_folder() / "unsent");
  // Nothing but the two reports: no temporary file is left beside them.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data_folder() / "unsent")) files.push_back(entry.path());
  // Exactly two entries: the rewrite of `key` replaced its file rather than adding one, and any
  // file used while writing was removed.
  EXPECT_EQ(files.size(), 2u);
#ifndef _WIN32
  const fs::perms perms = fs::status(kept_report_path(key)).permissions();
  // On POSIX the kept file must carry no group or other permission bits at all; the check is
  // compiled out on Windows.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
  // Forgetting one key deletes its file and leaves the other key's report readable.
  forget_kept_report(key);
  EXPECT_FALSE(kept_report(key).has_value());
  EXPECT_FALSE(fs::exists(kept_report_path(key)));
  EXPECT_EQ(kept_report(other), body_for(other)) << "another key's report stays";
}

TEST(DeliverReport, TriesAndRefusals) {
  const HttpReply ok{200, R"({"ok":true})"};
  const HttpReply busy{503, R"({"detail":"Сервер перегружен"})"};
  const HttpReply refused{400, R"({"detail":"Сначала активируйте ключ в чекере"})"};
  // A hang-up reply makes the server close the connection without answering, which the client sees
  // as no HTTP response at all.
  const HttpReply hang_up{0, "", "", true};
  struct Case {
    const char* name;
    std::vector<HttpReply> replies;  // in order; the last repeats
    int attempts;
    bool ok;
    std::string message;
    // The number of requests the server handler must have answered, hang-ups included.
    size_t requests;
  };
  const Case kCases[] = {
      {"accepted at once", {ok}, 3, true, "", 1},
      {"a failure of the panel, then accepted", {busy, ok}, 3, true, "", 2},
      {"no answer, then accepted", {hang_up, hang_up, ok}, 3, true, "", 3},
      {"the panel keeps failing", {busy}, 3, false, "Сервер перегружен", 3},
      {"never an answer", {hang_up}, 3, false, "Не удалось отправить результат на панель", 3},
      // The deflated report, then the same plain: the plain one's refusal is final.
      {"a refusal is not tried again", {refused, refused, ok}, 3, false, "Сначала активируйте ключ в чекере", 2},
      {"too many requests, then accepted", {{429, "{}"}, ok}, 3, true, "", 2},
      {"one try only", {busy, ok}, 1, false, "Сервер перегружен", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> served{0};
    // The handler may run on the server's thread, so the counter is atomic and the case is
    // captured by reference. The index is clamped so the last reply repeats: with {busy, ok}, a
    // third request gets i = 2, min(2, 1) = 1, which is ok.
    TestHttpServer server([&](const HttpRequest&) {
      const size_t i = served.fetch_add(1);
      return c.replies[std::min(i, c.replies.size() - 1)];
    });
    const PanelResult result =
        deliver_report(server.base_url() + "/", body_for("K"), DeliveryPolicy{c.attempts, std::chrono::milliseconds(1)}, {});
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    const auto requests = server.requests();
    EXPECT_EQ(served.load(), c.requests);
    for (const auto& r : requests) {
      EXPECT_EQ(r.target, "/api/scans/submit");
      EXPECT_EQ(test::report_sent(r), body_for("K")) << "every try sends the same report";
    }
  }
}

// The panel is sent the report deflated; one that refuses the coding (415,
// or 400 from an older panel that reads the bytes as JSON) is sent it plain
// at once, and only plain from then on.
TEST(DeliverReport, DeflatedOrPlain) {
  const HttpReply ok{200, R"({"ok":true})"};
  const HttpReply busy{503, R"({"detail":"Сервер перегружен"})"};
  const HttpReply unsupported{415, R"({"detail":"Unsupported Content-Encoding"})"};
  const HttpReply not_json{400, R"({"detail":"Invalid JSON"})"};
  const HttpReply refused{400, R"({"detail":"Сначала активируйте ключ в чекере"})"};
  struct Case {
    const char* name;
    // The reply to any request that carries a content-encoding header, whatever its position.
    HttpReply to_deflated;
    // The replies to plain requests, counted separately from the deflated ones.
    std::vector<HttpReply> to_plain;  // in order; the last repeats
    bool ok;
    std::string message;
    std::vector<bool> deflated;  // each request, in order: whether it came deflated
    const char* log_line;        // in the activity log, when not null
  };
  // A 503 to the deflated report is no refusal of the coding, so the last case tries three times
  // deflated and never reaches the plain script. In "the next tries go plain", the plain resend
  // after 415 takes no try of its own: busy (try 1), a 1 ms pause, busy (try 2), a 2 ms pause
  // logged as "retry 3 of 3", then ok, for four requests.
  const Case kCases[] = {
      {"a panel that takes it deflated", ok, {refused}, true, "", {true}, nullptr},
      {"a panel that refuses the coding", unsupported, {ok}, true, "", {true, false},
       "] submit: the panel refused the deflated report (HTTP 415); sending it plain\n"},
      {"an older panel reads it as JSON", not_json, {ok}, true, "", {true, false},
       "] submit: the panel refused the deflated report (HTTP 400); sending it plain\n"},
      {"refused either way", not_json, {refused}, false, "Сначала активируйте ключ в чекере", {true, false},
       "] submit failed: HTTP 400 Сначала активируйте ключ в чекере\n"},
      {"the next tries go plain", unsupported, {busy, busy, ok}, true, "", {true, false, false, false},
       "] submit retry 3 of 3 in 2 ms\n"},
      {"a busy panel is tried again deflated", busy, {ok}, false, "Сервер перегружен", {true, true, true}, nullptr},
  };
  const std::string key = "KC-SECRET-0042";
  // Findings repeat themselves: the deflated report is far shorter.
  std::string threats;
  for (int i = 0; i < 200; ++i) threats += std::string(i ? "," : "") + R"({"threat_name":"Wurst","level":2})";
  const std::string payload = R"({"key":")" + key + R"(","files_checked":3,"threats":[)" + threats + "]}";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> plain_served{0};
    TestHttpServer server([&](const HttpRequest& r) {
      if (r.headers.contains("content-encoding")) return c.to_deflated;
      const size_t i = plain_served.fetch_add(1);
      return c.to_plain[std::min(i, c.to_plain.size() - 1)];
    });
    const fs::path log = fs::path(logs_directory()) / "activity.log";
    const size_t log_before = test::read_file(log).size();
    const PanelResult result =
        deliver_report(server.base_url(), payload, DeliveryPolicy{3, std::chrono::milliseconds(1)}, {});
    const std::string logged = test::read_file(log).substr(log_before);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.deflated.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      const HttpRequest& r = requests[i];
      if (c.deflated[i]) {
        ASSERT_TRUE(r.headers.contains("content-encoding"));
        EXPECT_EQ(r.headers.at("content-encoding"), "deflate");
        // Inflating must give the payload exactly, so the body is a single zlib stream with
        // nothing before or after it.
        EXPECT_EQ(test::inflate_zlib(r.body), payload) << "one zlib stream of the report, nothing more";
        EXPECT_LT(r.body.size(), payload.size() / 4);
      } else {
        EXPECT_FALSE(r.headers.contains("content-encoding"));
        EXPECT_EQ(r.body, payload);
      }
    }
    if (c.log_line != nullptr) {
      EXPECT_NE(logged.find(c.log_line), std::string::npos) << logged;
    }
    EXPECT_EQ(logged.find(key), std::string::npos) << "the key is never logged";
  }
}

TEST(DeliverReport, UnreachablePanelAndPauses) {
  // Nothing listens on this port, so every try fails at connecting and the failure is reported as
  // unreachable rather than as an HTTP status.
  const std::string url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  const auto start = std::chrono::steady_clock::now();
  const PanelResult result = deliver_report(url, body_for("K"), DeliveryPolicy{3, std::chrono::milliseconds(100)}, {});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure, PanelFailure::unreachable);
  // Pauses of 100 and 200 ms between the three tries.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  // An empty address is classed as no_address, not unreachable, even with the default policy and
  // no progress callback.
  EXPECT_EQ(deliver_report("", body_for("K"), {}, {}).failure, PanelFailure::no_address);
}

TEST(DeliverReport, UploadProgress) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  // A megabyte that deflating leaves over 256 KB: several chunks go.
  std::string big = body_for("K");
  std::uint32_t noise = 12345;
  // Each byte is one of 16 hex digits picked from the upper bits of a 32-bit linear congruential
  // step, whose low bits repeat quickly. A digit carries 4 bits, so deflating cannot shrink the
  // megabyte below about half of it, which is well over 256 KB.
  while (big.size() < (1u << 20)) {
    noise = noise * 1103515245u + 12345u;
    big += "0123456789abcdef"[(noise >> 16) & 15];
  }
  std::vector<std::pair<size_t, size_t>> seen;
  // With one attempt and no pause, every progress report comes from a single upload.
  const PanelResult result = deliver_report(server.base_url(), big, DeliveryPolicy{1, {}},
                                            [&](size_t sent, size_t total) { seen.emplace_back(sent, total); });
  ASSERT_TRUE(result.ok);
  ASSERT_GE(seen.size(), 4u) << "a long body goes in chunks, each one told";
  ASSERT_EQ(server.requests().size(), 1u);
  const size_t sent_length = server.requests()[0].body.size();
  EXPECT_LT(sent_length, big.size()) << "the deflated report went";
  for (size_t i = 0; i < seen.size(); ++i) {
    // The total given to the callback is the length sent on the wire, that is the deflated body,
    // not the report's length. Each call must report more bytes than the one before, and the last
    // must equal that total.
    EXPECT_EQ(seen[i].second, sent_length) << "the total is what is sent";
    if (i > 0) {
      EXPECT_GT(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_EQ(seen.back().first, sent_length);
  EXPECT_EQ(test::report_sent(server.requests()[0]), big);
}

}  // namespace
}  // namespace kestrel
