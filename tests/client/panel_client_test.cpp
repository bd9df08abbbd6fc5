// The panel HTTP client and the access-key step, against a real HTTP server
// on a loopback port.
#include "client/panel_client.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

namespace kestrel {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::TestHttpServer;

// `extract_json_detail` scans text rather than parsing JSON. It finds the exact, case-sensitive
// `"detail"`, then takes the next quoted text after the colon, up to the first following quote,
// even an escaped one. So `"say \"hi\""` yields `say \`, a number value yields the next string
// ("other"), and a missing closing quote yields "".
TEST(JsonDetail, Extraction) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {R"({"detail":"Ключ уже использован"})", "Ключ уже использован"},
      {R"({ "detail" : "a b" , "x": 1})", "a b"},
      {R"({"detail":"say \"hi\""})", "say \\"},  // cut at the escaped quote, not unescaped
      {R"({"detail":""})", ""},
      {R"({"detail":12})", ""},
      {R"({"detail":12,"other":"text"})", "other"},  // the next quoted text after the colon
      {R"({"Detail":"x"})", ""},
      {R"({"detail")", ""},
      {R"({"detail":"unterminated)", ""},
      {"Not Found", ""},
      {"", ""},
      {R"({"error":"e","detail":"second"})", "second"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_json_detail(c.text), c.expected);
  }
}

TEST(PanelEndpoint, TrailingSlashesAreDropped) {
  EXPECT_EQ(panel_endpoint("http://h:1", "/api/keys/consume"), "http://h:1/api/keys/consume");
  EXPECT_EQ(panel_endpoint("http://h:1/", "/api/keys/consume"), "http://h:1/api/keys/consume");
  EXPECT_EQ(panel_endpoint("http://h:1///", "/api/keys/consume"), "http://h:1/api/keys/consume");
  EXPECT_EQ(panel_endpoint("http://h:1/panel//", "/x"), "http://h:1/panel/x");
}

// The body is 3 × 65536 + 1234 bytes plus the closing two, so the last upload chunk is a partial
// one. The server must still receive it whole, with a content-length equal to its size.
TEST(HttpPost, SendsHeadersAndBodyAndReturnsTheAnswer) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{201, "{\"ok\":true}"}; });
  // Larger than several upload chunks, not a multiple of one.
  std::string body = "{\"data\":\"";
  // Letters a to z are appended in turn until the length is reached.
  for (int i = 0; body.size() < 3 * 65536 + 1234; ++i) body += static_cast<char>('a' + i % 26);
  body += "\"}";
  const HttpResult r = http_post_json(server.base_url() + "/api/echo", body);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/echo");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("content-length"), std::to_string(body.size()));
  EXPECT_EQ(requests[0].headers.at("user-agent"), "KestrelChecker/1.0");
  EXPECT_EQ(requests[0].body, body);
}

// Every failure below HTTP must come back as status 0: an address the client rejects, a refused
// connection, a closed connection, and a TLS handshake against a plain server.
TEST(HttpPost, TransportFailuresAreStatusZero) {
  TestHttpServer silent([](const HttpRequest&) {
    HttpReply r;
    r.hang_up = true;
    return r;
  });
  TestHttpServer answering([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  const std::string down = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  struct Case {
    const char* name;
    std::string url;
  };
  const Case kCases[] = {
      {"no scheme, though a server answers there", "127.0.0.1:" + std::to_string(answering.port()) + "/api"},
      {"another scheme", "ftp://127.0.0.1:" + std::to_string(answering.port()) + "/api"},
      {"not an address", "::::"},
      {"nothing listens", down + "/api"},
      {"connection closed without an answer", silent.base_url() + "/api"},
      {"TLS towards a plain HTTP port", "https://127.0.0.1:" + std::to_string(silent.port()) + "/api"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = http_post_json(c.url, "{}");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(answering.requests().empty());
  // The one plain request the silent server saw is the http:// case: the
  // https:// address spoke TLS to it.
  EXPECT_EQ(silent.requests().size(), 1u);
}

// A panel double that answers the consume route with a scripted reply.
struct ConsumeCase {
  const char* name;
  HttpReply reply;
  // Whether the key counts as accepted.
  bool ok;
  // The exact text expected in `PanelResult::message`; it is empty on acceptance.
  const char* message;
};

// Any success status is acceptance, whatever the body. Otherwise the message is the panel's
// detail, or one fixed fallback text when the detail is empty or absent, as with a plain-text 404
// or an empty 500.
TEST(ConsumeAccessKey, PanelAnswers) {
  const ConsumeCase kCases[] = {
      {"accepted", {200, R"({"ok":true,"key":"ABC"})"}, true, ""},
      {"any success status", {201, "whatever"}, true, ""},
      {"used key", {400, R"({"detail":"Ключ уже использован"})"}, false, "Ключ уже использован"},
      {"expired key", {400, R"({"detail":"Срок действия ключа истёк"})"}, false, "Срок действия ключа истёк"},
      {"plain 404 of another server", {404, "Not Found", "text/plain"}, false, "Недействительный или просроченный ключ"},
      {"empty detail", {400, R"({"detail":""})"}, false, "Недействительный или просроченный ключ"},
      {"server error", {500, ""}, false, "Недействительный или просроченный ключ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&c](const HttpRequest&) { return c.reply; });
    // A quote and a trailing space in the key check that the key is JSON-escaped and otherwise
    // sent untouched.
    const PanelResult r = consume_access_key(server.base_url(), "ab\"c ");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/keys/consume");
    // The key goes as typed: escaped, not trimmed or upper-cased.
    EXPECT_EQ(requests[0].body, R"({"key":"ab\"c "})");
  }
}

// The client follows redirects (WinHTTP does so by default): a redirect to
// a page that is not the panel's route is no acceptance, and neither is one
// the client cannot follow.
TEST(ConsumeAccessKey, ARedirectIsNotAnAcceptance) {
  for (const int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    TestHttpServer server([status](const HttpRequest& r) {
      // Any other target, such as the /login page the redirect points to, gets a plain-text 404.
      if (r.target != "/api/keys/consume") return HttpReply{404, "Not Found", "text/plain"};
      HttpReply reply{status, ""};
      reply.location = "/login";
      return reply;
    });
    const PanelResult r = consume_access_key(server.base_url(), "K");
    // Whether the redirect is followed or not, the result must not be ok and must carry some
    // message.
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
  }
}

TEST(ConsumeAccessKey, TrailingSlashesReachTheSameRoute) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  for (const char* tail : {"", "/", "///"}) {
    SCOPED_TRACE(tail);
    EXPECT_TRUE(consume_access_key(server.base_url() + tail, "K").ok);
  }
  // Whatever the number of trailing slashes, each request lands on the same route.
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/api/keys/consume");
}

TEST(ConsumeAccessKey, RefusedBeforeSending) {
  TestHttpServer server([](const HttpRequest&) { return HttpReply{200, "{}"}; });
  struct Case {
    std::string url;
    std::string key;
    const char* message;
  };
  // The key is checked before the address: with both empty, the key message is the one returned.
  // No case sends any request.
  const Case kCases[] = {
      {server.base_url(), "", "Введите ключ доступа"},
      {"", "", "Введите ключ доступа"},
      {"", "KEY", "API URL не настроен в settings.json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const PanelResult r = consume_access_key(c.url, c.key);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ConsumeAccessKey, UnreachablePanel) {
  const std::string message = "Не удалось связаться с сервером. Запустите панель: KestrelChecker.exe --web 8080";
  // A closed port and an address without a scheme both produce the same message telling the user
  // to start the panel.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), std::string("panel-without-scheme")}) {
    SCOPED_TRACE(url);
    const PanelResult r = consume_access_key(url, "KEY");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, message);
  }
}

}  // namespace
}  // namespace kestrel
