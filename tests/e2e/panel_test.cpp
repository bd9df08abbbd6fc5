// The moderator's panel as its users meet it: the real program started with
// `--web 0` (natively, and the Windows build under Wine serving a port this
// Linux test calls), a real HTTP client on loopback.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/time.h"
#include "e2e/panel_client.h"
#include "e2e/target.h"
#include "panel/token.h"
#include "panel/web_db.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Panel = TargetTest;

// Passed through kPanelTokenVariable wherever a test needs a token it knows before the panel
// starts, such as a restart that must accept the same token;
// SignInTokenIsPrivateAndKeptAcrossStarts checks that no file other than panel_token contains it.
constexpr const char* kFixedToken = "e2e-moderator-token-0123456789abcdef0123456789abcdef";

// Substring check, used where only part of a body or of console output is fixed and the rest (ids,
// timestamps) varies.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The exact header block every answer carries. A GET that is answered
// without an error keeps its connection for the next request of the page;
// every other request closes it.
std::string headers_for(const std::string& content_type, size_t length, bool keep_alive = false) {
  // The order is fixed: Content-Type, Content-Length, Connection, then the three response headers,
  // then the blank line that ends the head. For example, headers_for("text/plain", 9) yields
  // "...Content-Length: 9\r\nConnection: close\r\n...", matching the 404 answer "Not Found".
  return "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(length) +
         (keep_alive ? "\r\nConnection: keep-alive" : "\r\nConnection: close") +
         "\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n\r\n";
}

// Checks a whole reply byte for byte. The status line always ends in "OK", whatever the code, so a
// 404 reads "HTTP/1.1 404 OK". Content-Length is taken from the body actually received, so a wrong
// body fails the body comparison rather than the header comparison.
void expect_reply(const HttpReply& r, long status, const std::string& content_type, const std::string& body) {
  // An ASSERT here returns from this helper only, so the calling test goes on to its next check.
  ASSERT_TRUE(r.answered) << r.error;
  EXPECT_EQ(r.status_line, "HTTP/1.1 " + std::to_string(status) + " OK");
  // Keep-alive is expected only for a GET answered below 400. A POST answered 200 therefore
  // expects "Connection: close".
  EXPECT_EQ(r.headers, headers_for(content_type, r.body.size(), r.method == "GET" && status < 400));
  EXPECT_EQ(r.body, body);
}

// A submission as the checker writes it.
// A report as a checker sends it; with noise, each finding also carries that
// many characters that do not compress (as digests of files would), so that
// the stored report stays about as large as the text.
std::string submission(const std::string& key, const std::string& hostname, int threats, int noise = 0) {
  // Seeded from the hostname's hash, so within one run the same hostname always yields the same
  // noise characters.
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(hostname)));
  // Pieces are joined without any JSON escaping, so key and hostname must hold no quote or
  // backslash. "LAB%PC" passes through as is. threats_count is written from the same number that
  // sizes the array, so the two always agree.
  std::string body = "{\"key\":\"" + key +
                     "\",\"files_checked\":4821,\"deep_scan\":true,\"hostname\":\"" + hostname +
                     "\",\"device_ip\":\"192.168.1.23\",\"hwid\":\"5f1c2a9e-0b7d-4c6e-9a31-2f8e7d6c5b4a\","
                     "\"usernames\":[\"Steve\",\"Алекс\"],\"threats_count\":" +
                     std::to_string(threats) + ",\"threats\":[";
  for (int i = 0; i < threats; ++i) {
    if (i > 0) body += ",";
    // In the source there are four backslashes, which become two in the JSON text and one after
    // decoding, giving C:\Users\p\mods\cheat0.jar. The index keeps each finding's path distinct.
    body += "{\"threat_name\":\"Wurst\",\"level\":\"critical\",\"path\":\"C:\\\\Users\\\\p\\\\mods\\\\cheat" +
            std::to_string(i) +
            ".jar\",\"match_type\":\"Имя файла\",\"description\":\"Чит-клиент \\\"Wurst\\\"\",\"ban_days\":30";
    if (noise > 0) {
      body += ",\"sha\":\"";
      // Each character is one of the 62 letters and digits. With noise 200 and 1200 findings, this
      // adds about 240 000 characters that compress poorly.
      for (int k = 0; k < noise; ++k) body += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 62];
      body += "\"";
    }
    body += "}";
  }
  return body + "]}";
}

// Generates a key as the moderator, then consumes it the way the checker does, leaving it ready to
// take reports. A failed consume is recorded but the key is still returned.
std::string consumed_key(const RunningPanel& panel) {
  const std::string key = panel.generate_key();
  EXPECT_EQ(panel.post("/api/keys/consume", "{\"key\":\"" + key + "\"}").status, 200);
  return key;
}

// Walks every route in the order a real session uses them: key, consume, submit, read, complete,
// delete. Each answer is compared in full, headers included.
TEST_P(Panel, AnswersEveryRouteOverTheWire) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string json = "application/json";

  // The root must serve the index.html that sits beside the executable, byte for byte.
  const std::string index = test::read_file(target().exe_dir() / "web" / "static" / "index.html");
  ASSERT_FALSE(index.empty());
  // The false argument sends no token. The page itself needs no sign-in, while the API routes
  // below do.
  expect_reply(panel->get("/", false), 200, "text/html; charset=utf-8", index);

  // Moderator routes without the token.
  const std::string moderator_only = detail("Требуется вход модератора");
  expect_reply(panel->post("/api/keys/generate", "", false), 401, json, moderator_only);
  expect_reply(panel->get("/api/scans", false), 401, json, moderator_only);
  // A token with one character appended is refused too, so the comparison is over the whole token
  // and not a prefix of it.
  expect_reply(http_request(panel->port(), "GET", "/api/scans", "", panel->token() + "0"), 401, json, moderator_only);

  const HttpReply generated = panel->post("/api/keys/generate", "", true);
  const std::string key = json_member(generated.body, "key");
  // A key is "KC" followed by three groups of four upper-case hex digits.
  ASSERT_TRUE(std::regex_match(key, std::regex("KC-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}"))) << generated.body;
  const std::string created = json_member(generated.body, "created_at");
  // Both timestamps are parsed to seconds. A difference of 900 gives a fifteen-minute lifetime,
  // which the answer also reports as ttl_seconds.
  const auto created_s = parse_utc_timestamp(created);
  const auto expires_s = parse_utc_timestamp(json_member(generated.body, "expires_at"));
  ASSERT_TRUE(created_s && expires_s) << generated.body;
  EXPECT_EQ(*expires_s - *created_s, 900);
  // expires_at is expected exactly as format_utc_timestamp renders the parsed value, so the panel
  // must write timestamps in that same form.
  expect_reply(generated, 200, json,
               "{\"key\":\"" + key + "\",\"created_at\":\"" + created + "\",\"expires_at\":\"" +
                   format_utc_timestamp(*expires_s) + "\",\"ttl_seconds\":900}");

  // The player's checker: submit before consuming, consume, submit.
  expect_reply(panel->post("/api/scans/submit", submission(key, "PLAYER-PC", 2)), 400, json,
               detail("Сначала активируйте ключ в чекере"));
  // The key is lower-cased here. The panel accepts it and answers with the upper-case form it
  // stored, so key lookup ignores case.
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  expect_reply(panel->post("/api/keys/consume", "{\"key\":\"" + lower + "\"}"), 200, json,
               "{\"ok\":true,\"key\":\"" + key + "\"}");
  // A second consume of the same key is refused with 400 rather than accepted again.
  expect_reply(panel->post("/api/keys/consume", "{\"key\":\"" + key + "\"}"), 400, json,
               detail("Ключ уже использован"));
  expect_reply(panel->post("/api/keys/consume", "{\"key\":\"KC-0000-0000-0000\"}"), 400, json,
               detail("Ключ не найден"));
  expect_reply(panel->post("/api/keys/consume", "{}"), 400, json, detail("Пустой ключ"));
  // These malformed submissions arrive after the key is consumed, so they reach the body checks:
  // one has no threats member, and one has a threats array whose object lacks a colon.
  expect_reply(panel->post("/api/scans/submit", "{\"key\":\"" + key + "\"}"), 400, json,
               detail("Неполное тело запроса (нет threats)"));
  expect_reply(panel->post("/api/scans/submit", "{\"key\":\"" + key + "\",\"threats\":[{\"a\" 1}]}"), 400, json,
               detail("Некорректный JSON в отчёте"));
  // Only now, with the key consumed and a full body, is the report stored. log_id is a bare
  // number, which is why it is spliced unquoted into the expected body.
  const HttpReply submitted = panel->post("/api/scans/submit", submission(key, "PLAYER-PC", 2));
  const std::string id = json_member(submitted.body, "log_id");
  expect_reply(submitted, 200, json, "{\"ok\":true,\"log_id\":" + id + "}");
  ASSERT_GT(std::stoi(id), 0);

  // The moderator reads, completes and deletes it.
  const HttpReply list = panel->get("/api/scans");
  // Passing the reply's own body makes this check only the status and headers; the content is
  // checked next.
  expect_reply(list, 200, json, list.body);
  // rfind at position 0 is a prefix test: the newest report must open the list with these fields,
  // in this order.
  EXPECT_EQ(list.body.rfind("{\"logs\":[{\"id\":" + id + ",\"key_code\":\"" + key +
                                "\",\"usernames\":[\"Steve\",\"Алекс\"],\"threats_count\":2,\"files_checked\":4821,"
                                "\"deep_scan\":true,\"hostname\":\"PLAYER-PC\",\"device_ip\":\"192.168.1.23\"",
                            0),
            0u)
      << list.body;
  // A page of one: the same rows, and whether older ones exist.
  expect_reply(panel->get("/api/scans?limit=1"), 200, json, list.body.substr(0, list.body.size() - 1) + ",\"more\":false}");

  // The lower-cased key finds the report too.
  const HttpReply by_key = panel->get("/api/scans/by-key/" + lower);
  expect_reply(by_key, 200, json, by_key.body);
  EXPECT_TRUE(contains(by_key.body, "{\"found\":true,\"log\":{\"id\":" + id + ",")) << by_key.body;
  EXPECT_TRUE(contains(by_key.body, "\"threats\":[{\"threat_name\":\"Wurst\"")) << by_key.body;
  // An unknown key is answered 200 with found:false, unlike an unknown id, which gets 404.
  expect_reply(panel->get("/api/scans/by-key/KC-0000-0000-0000"), 200, json, "{\"found\":false}");
  const HttpReply by_id = panel->get("/api/scans/" + id);
  expect_reply(by_id, 200, json, by_id.body);
  EXPECT_EQ(by_id.body.rfind("{\"id\":" + id + ",", 0), 0u) << by_id.body;
  EXPECT_TRUE(contains(by_id.body, "\"threats\":[{\"threat_name\":\"Wurst\"")) << by_id.body;
  // A numeric id with no row gives 404; an id that is not a number gives 400.
  expect_reply(panel->get("/api/scans/99999999"), 404, json, detail("Отчёт не найден"));
  expect_reply(panel->get("/api/scans/x1"), 400, json, detail("Некорректный id"));

  // An empty verdicts array is refused before the report is touched.
  expect_reply(panel->post("/api/scans/complete", "{\"id\":" + id + ",\"verdicts\":[]}", true), 400, json,
               detail("Укажите id и вердикт"));
  const HttpReply completed =
      panel->post("/api/scans/complete", "{\"id\":" + id + ",\"verdicts\":[{\"verdict\":\"ban\",\"days\":30}]}", true);
  expect_reply(completed, 200, json, completed.body);
  // The owner's token records "owner" as the judge. Only the first digit of completed_at is
  // checked, since the time varies.
  EXPECT_TRUE(contains(completed.body,
                       "\"verdicts\":[{\"verdict\":\"ban\",\"days\":30,\"by\":\"owner\"}],\"completed_at\":\"2"))
      << completed.body;
  // Completing an id that does not exist is answered 400, not 404.
  expect_reply(panel->post("/api/scans/complete", "{\"id\":99999,\"verdicts\":[{}]}", true), 400, json,
               detail("Не удалось завершить проверку"));
  // Id 0 is rejected as malformed. Then the same id is deleted twice, giving 200 and then 404, and
  // the list is left empty.
  expect_reply(panel->post("/api/scans/delete", "{\"id\":0}", true), 400, json, detail("Некорректный id"));
  expect_reply(panel->post("/api/scans/delete", "{\"id\":" + id + "}", true), 200, json, "{\"ok\":true}");
  expect_reply(panel->post("/api/scans/delete", "{\"id\":" + id + "}", true), 404, json, detail("Запись не найдена"));
  expect_reply(panel->get("/api/scans"), 200, json, "{\"logs\":[]}");

  // Everything else.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/scansX"}, {"POST", "/api/scans"}, {"GET", "/api/keys/generate"},
           {"OPTIONS", "/api/scans"}, {"PUT", "/api/scans/delete"}, {"GET", "/index.html?x=1"}}) {
    SCOPED_TRACE(method + " " + path);
    expect_reply(http_request(panel->port(), method, path, "", panel->token()), 404, "text/plain", "Not Found");
  }
}

// Collects the listed ids in order. A parse failure yields a value without "logs", so the list
// comes back empty and the comparison fails instead of throwing.
std::vector<int> listed_ids(const nlohmann::json& answer) {
  std::vector<int> out;
  if (answer.contains("logs")) {
    for (const auto& row : answer["logs"]) out.push_back(row["id"].get<int>());
  }
  return out;
}

// The history the moderator searches, over the database the panel was
// given (SQLite, or PostgreSQL under scripts/test-postgres.sh).
TEST_P(Panel, SearchesEveryReportAndTellsWhereAKeyStands) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  // Parses with exceptions off, so a bad body becomes a discarded value that the checks then
  // reject.
  auto get_json = [&](const std::string& path) {
    const HttpReply r = panel->get(path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return nlohmann::json::parse(r.body, nullptr, false);
  };

  const std::string key = panel->generate_key();
  // A key moves from "waiting" through "entered" (consumed) to "report_received".
  EXPECT_EQ(get_json("/api/keys/" + key)["state"], "waiting");
  ASSERT_EQ(panel->post("/api/keys/consume", "{\"key\":\"" + key + "\"}").status, 200);
  nlohmann::json state = get_json("/api/keys/" + key);
  EXPECT_EQ(state["state"], "entered");
  // entered_from is the address the consume came from, which is loopback here.
  EXPECT_EQ(state["entered_from"], "127.0.0.1");
  const int first = std::stoi(json_member(panel->post("/api/scans/submit", submission(key, "PLAYER-PC", 2)).body, "log_id"));
  state = get_json("/api/keys/" + key);
  EXPECT_EQ(state["state"], "report_received");
  EXPECT_EQ(state["report_id"], first);
  // The key-state route answers 404 for an unknown key, unlike /api/scans/by-key.
  EXPECT_EQ(panel->get("/api/keys/KC-0000-0000-0000").status, 404);

  // The second report has no findings, and its hostname holds a percent sign to probe how the
  // search treats pattern characters.
  const int second =
      std::stoi(json_member(panel->post("/api/scans/submit", submission(consumed_key(*panel), "LAB%PC", 0)).body, "log_id"));
  ASSERT_GT(second, first);

  // The search ignores case: "player-pc" finds "PLAYER-PC". Its two critical findings are counted
  // under severity.
  const nlohmann::json found = get_json("/api/scans?q=player-pc");
  EXPECT_EQ(listed_ids(found), std::vector<int>{first});
  EXPECT_EQ(found["logs"][0]["severity"], nlohmann::json::parse(R"({"critical":2,"high":0,"medium":0,"low":0})"));
  // "%25" decodes to a single "%". Only LAB%PC matches, so the percent sign is matched literally
  // rather than as a pattern that matches every row.
  EXPECT_EQ(listed_ids(get_json("/api/scans?q=%25")), std::vector<int>{second});
  // The list is newest first: a page of one holds the second report and says more exist. Then
  // before=second yields the first.
  const nlohmann::json page = get_json("/api/scans?limit=1");
  EXPECT_EQ(listed_ids(page), std::vector<int>{second});
  EXPECT_EQ(page["more"], true);
  EXPECT_EQ(listed_ids(get_json("/api/scans?limit=1&before=" + std::to_string(second))), std::vector<int>{first});
  // A limit of 501 is refused outright rather than clamped.
  EXPECT_EQ(panel->get("/api/scans?limit=501").status, 400);

  // This verdict uses the "decision" member; the filters and counts below depend on it being
  // recorded as a ban.
  ASSERT_EQ(panel->post("/api/scans/complete",
                        "{\"id\":" + std::to_string(first) + ",\"verdicts\":[{\"decision\":\"ban\"}]}", true)
                .status,
            200);
  // One report is banned and one is still pending, and the counts in stats agree with the two
  // filters.
  EXPECT_EQ(listed_ids(get_json("/api/scans?verdict=ban")), std::vector<int>{first});
  EXPECT_EQ(listed_ids(get_json("/api/scans?verdict=pending")), std::vector<int>{second});
  EXPECT_EQ(get_json("/api/scans/stats"),
            nlohmann::json::parse(R"({"all":2,"pending":1,"ban":1,"clean":0,"decided":0})"));

  // Both reports carry the same hardware id and accounts.
  EXPECT_EQ(listed_ids(get_json("/api/scans/" + std::to_string(first) + "/related")), std::vector<int>{second});
  // The percent sign is stored and returned unchanged.
  EXPECT_EQ(get_json("/api/scans/" + std::to_string(second))["hostname"], "LAB%PC");
  EXPECT_EQ(panel->get("/api/scans/999999").status, 404);
}

// Removes the files a test placed beside the executable.
struct PlacedFiles {
  // The destructor runs however the test leaves its scope, including an early return from a failed
  // ASSERT, so the probes do not outlive the test.
  std::vector<fs::path> paths;
  ~PlacedFiles() {
    for (const auto& p : paths) fs::remove(p);
  }
  // The path is recorded only after the file is written.
  void write(const fs::path& p, const std::string& bytes) {
    test::write_file(p, bytes);
    paths.push_back(p);
  }
};

// Sends hand-built requests to check how the panel splits head from body and keeps static names
// inside web/static.
TEST_P(Panel, FramesRequestsAndKeepsStaticFilesInside) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const auto port = panel->port();
  const std::string index = test::read_file(target().exe_dir() / "web" / "static" / "index.html");

  struct RawCase {
    const char* name;
    std::string request;
    std::string answer_starts;  // status line and type
    std::string body;
  };
  // Shared start of every 404 answer: status line and plain-text type.
  const std::string not_found = "HTTP/1.1 404 OK\r\nContent-Type: text/plain\r\n";
  // The build folder beside web/static holds CMakeCache.txt: reachable if
  // the panel let a name climb out.
  ASSERT_TRUE(fs::exists(target().exe_dir() / "CMakeCache.txt"));
  // Limits traced: 9000000 exceeds 8 MiB (8388608), so it is refused before any body is read.
  // 4300000 filler bytes with no blank line exceed 4 MiB (4194304), giving 431. A lower-case
  // method is not an error but an unknown route, so it gets 404.
  const RawCase kCases[] = {
      {"no version", "GET /anything\r\n\r\n", "HTTP/1.1 400 OK\r\nContent-Type: application/json\r\n",
       detail("Некорректный запрос")},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", not_found, "Not Found"},
      {"body without a length is refused", "POST /api/keys/consume HTTP/1.1\r\n\r\n{\"key\":\"zz\"}",
       "HTTP/1.1 411 OK\r\n", detail("Нужен заголовок Content-Length")},
      {"over 8 MiB announced: refused at once",
       "POST /api/keys/consume HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n{\"key\":\"zz\"}", "HTTP/1.1 413 OK\r\n",
       detail("Тело запроса больше 8 МиБ")},
      {"over 4 MiB without a header end", "GET /nothing HTTP/1.1\r\nX-Filler: " + std::string(4300000, 'a'),
       "HTTP/1.1 431 OK\r\n", detail("Заголовки запроса слишком велики")},
      {"climbing out", "GET /static/../../CMakeCache.txt HTTP/1.1\r\n\r\n", not_found, "Not Found"},
      {"climbing out with backslashes", "GET /static/..\\..\\CMakeCache.txt HTTP/1.1\r\n\r\n", not_found, "Not Found"},
      {"climbing out with dots and spaces", "GET /static/.../CMakeCache.txt HTTP/1.1\r\n\r\n", not_found,
       "Not Found"},
      {"absolute path", "GET /static/" + (target().exe_dir() / "CMakeCache.txt").string() + " HTTP/1.1\r\n\r\n",
       not_found, "Not Found"},
      {"drive letter", "GET /static/C:/windows/win.ini HTTP/1.1\r\n\r\n", not_found, "Not Found"},
  };
  // Each case uses a fresh connection. The status line and type are checked as a prefix, and
  // everything after the first blank line must equal the expected body exactly.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Twenty seconds allows for sending the 4 MiB case.
    const std::string answer = raw_request(port, c.request, seconds(20));
    EXPECT_EQ(answer.rfind(c.answer_starts, 0), 0u) << answer.substr(0, 200);
    const auto blank = answer.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(blank + 4), c.body);
  }

  // The announced length is waited for, in any case of the header name.
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The header name is in mixed case and its value is preceded by a tab and a space. The 10
  // matches the body sent below, {"key":""}, which is ten bytes.
  const std::string head = "POST /api/keys/consume HTTP/1.1\r\ncontent-LENGTH:\t 10\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  pollfd p{fd, POLLIN, 0};
  // A poll that times out after 500 ms, returning 0, shows the panel is still waiting for the
  // announced body.
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "answered before the body arrived";
  const std::string body = "{\"key\":\"\"}";
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  std::string answer;
  char buf[4096];
  // Reads until the panel closes, or until 10 s pass with nothing to read.
  for (ssize_t n; ::poll(&p, 1, 10000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  // The whole answer is checked, with "Connection: close" because the request is a POST.
  EXPECT_EQ(answer, "HTTP/1.1 400 OK\r\n" + headers_for("application/json", detail("Пустой ключ").size()) +
                        detail("Пустой ключ"));

  // Files under /static/, with their content types.
  PlacedFiles placed;
  const fs::path dir = target().exe_dir() / "web" / "static";
  const std::string stem = "e2e-probe-" + target().name();
  placed.write(dir / (stem + ".js"), "console.log('e2e');");
  placed.write(dir / (stem + ".css"), "body{color:#fff}");
  // The length 10 keeps both NUL bytes, which a plain C string would cut off.
  placed.write(dir / (stem + ".png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  expect_reply(panel->get("/static/" + stem + ".js", false), 200, "application/javascript; charset=utf-8",
               "console.log('e2e');");
  expect_reply(panel->get("/static/" + stem + ".css", false), 200, "text/css; charset=utf-8", "body{color:#fff}");
  // .png is served as UTF-8 plain text, yet its bytes, NULs included, must arrive unchanged.
  expect_reply(panel->get("/static/" + stem + ".png", false), 200, "text/plain; charset=utf-8",
               std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  expect_reply(panel->get("/static/" + stem + "-missing.css", false), 404, "text/plain", "Not Found");
  // A link inside the folder that leads out of it is not followed.
  if (target().name() == "native") {
    const fs::path link = dir / (stem + "-link.txt");
    // Removes any leftover link first, since create_symlink fails if the name exists.
    fs::remove(link);
    fs::create_symlink(target().exe_dir() / "CMakeCache.txt", link);
    // Recorded so that PlacedFiles removes the link as well.
    placed.paths.push_back(link);
    expect_reply(panel->get("/static/" + stem + "-link.txt", false), 404, "text/plain", "Not Found");
  }
}

TEST_P(Panel, IdleConnectionsDoNotHoldThePanel) {
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  // The twenty-second deadline for the idle connections counts from here.
  const auto opened = Clock::now();
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_loopback(panel->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Half of them trickle a request a byte at a time; the others say nothing.
  std::atomic<bool> stop{false};
  // Sends one byte every 300 ms to every even-indexed idle socket. Because the text repeats from
  // "X-Slow: " straight into "GET", it never contains "\r\n\r\n", so the head never ends. Send
  // results are ignored, since the panel may already have closed.
  std::thread trickle([&] {
    const std::string line = "GET /api/scans HTTP/1.1\r\nX-Slow: ";
    for (size_t i = 0; !stop; ++i) {
      for (size_t k = 0; k < idle.size(); k += 2) {
        const char c = line[i % line.size()];
        ::send(idle[k], &c, 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(milliseconds(300));
    }
  });
  // Others ask, are answered, and then neither read nor close.
  std::vector<int> lingering;
  // Each of these sends a complete GET /. Answered with keep-alive, they are then left unread and
  // open.
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_loopback(panel->port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    lingering.push_back(fd);
  }
  // Gives all forty connections time to reach the panel before the timed request.
  std::this_thread::sleep_for(milliseconds(500));

  const auto asked = Clock::now();
  const HttpReply r = panel->get("/api/scans");
  const auto took = Clock::now() - asked;
  EXPECT_EQ(r.status, 200) << r.error;
  // The panel must answer within 2 s while all forty connections are still held open.
  EXPECT_LT(took, seconds(2)) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";

  // Connections that do not finish their request in time are dropped
  // without an answer.
  for (const int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    // The time remaining until twenty seconds after opening, floored at zero so poll never gets a
    // negative wait.
    const auto left = std::chrono::duration_cast<milliseconds>(opened + seconds(20) - Clock::now());
    // A readable socket here means data or end of stream. The recv below must then return zero or
    // an error, which means the panel closed without sending a byte.
    ASSERT_GT(::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))), 0)
        << "connection still open after 20 s";
    char buf[256];
    EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);
  }
  // The trickle thread runs until every idle socket has been seen closed, so the drop happened
  // despite its bytes.
  stop = true;
  trickle.join();
  for (const int fd : idle) ::close(fd);
  for (const int fd : lingering) ::close(fd);
  // All idle connections had to close within twenty seconds of being opened.
  EXPECT_LT(Clock::now() - opened, seconds(20));
  // The panel still answers after dropping them.
  EXPECT_EQ(panel->get("/api/scans").status, 200);
}

TEST_P(Panel, RefusesBadPortsAndBusyPorts) {
  // Each value is rejected before any socket is opened: letters, 65536 (past the largest port), a
  // negative, a trailing letter, an overflow, and a leading space. The result is exit code 2 and
  // the usage text.
  for (const char* port : {"abc", "65536", "-1", "80x", "99999999", " 80"}) {
    SCOPED_TRACE(port);
    const RunResult r = target().run({"--web", port}, seconds(60));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "Usage: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "--web [port]")) << r.err;
  }

  // A port another program listens on.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // With the address and port left zero, bind picks a free port, and getsockname reads back which
  // one.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  const RunResult r = target().run({"--web", busy}, seconds(60));
  ::close(holder);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "cannot bind port " + busy)) << r.err;
  // When the bind fails, no sign-in address with a token is printed.
  EXPECT_FALSE(contains(r.out, "#token=")) << r.out;
}

// A moderator added at the console signs in to the running panel, gives a
// verdict under their name, and is refused as soon as they are removed.
TEST_P(Panel, ModeratorsAddedAtTheConsoleAreShutOutOnRemoval) {
  // The ban command the report page offers is the panel's setting, read as
  // UTF-8 from the environment on both systems.
  auto panel = start_panel(target(), {{kPanelTokenVariable, kFixedToken},
                                      {"KESTREL_BAN_COMMAND", "/tempban {account} {duration} Читы: {reason}"}});
  ASSERT_NE(panel, nullptr);
  // Runs the console command as a separate process against the same data while the panel keeps
  // running.
  const RunResult added = target().run({"--add-moderator", "Kim"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  std::smatch m;
  // The printed address names port 8080 rather than the test panel's port; only the 64-hex token
  // is taken from it.
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex(R"(http://127\.0\.0\.1:8080/#token=([0-9a-f]{64}))")))
      << added.out;
  const std::string kim = m[1];
  // /api/me gives the name, the role, and the ban command exactly as set in the environment,
  // Cyrillic included.
  EXPECT_EQ(http_request(panel->port(), "GET", "/api/me", "", kim).body, R"({"name":"Kim","role":"moderator","ban_command":"/tempban {account} {duration} Читы: {reason}"})");
  const std::string key = json_member(http_request(panel->port(), "POST", "/api/keys/generate", "", kim).body, "key");
  ASSERT_EQ(panel->post("/api/keys/consume", "{\"key\":\"" + key + "\"}").status, 200);
  const std::string id = json_member(panel->post("/api/scans/submit", submission(key, "KIM-PC", 1)).body, "log_id");
  const HttpReply judged = http_request(panel->port(), "POST", "/api/scans/complete",
                                        "{\"id\":" + id + ",\"verdicts\":[{\"decision\":\"clean\"}]}", kim);
  // The verdict is recorded under Kim's name.
  EXPECT_TRUE(contains(judged.body, R"("verdicts":[{"decision":"clean","by":"Kim"}])")) << judged.body;
  // The moderator list is closed to moderators: 403, because the token is known but not allowed
  // this route.
  EXPECT_EQ(http_request(panel->port(), "GET", "/api/moderators", "", kim).status, 403);

  // Removal given as "kim" still removes "Kim", so names are matched without regard to case.
  const RunResult removed = target().run({"--remove-moderator", "kim"});
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  // The running panel refuses the removed moderator's token at once, without a restart.
  EXPECT_EQ(http_request(panel->port(), "GET", "/api/scans", "", kim).status, 401);
  EXPECT_TRUE(contains(target().run({"--list-moderators"}).out, "No moderators"));
  const std::string trail = panel->get("/api/audit").body;
  EXPECT_TRUE(contains(trail, R"("actor":"owner","action":"moderator_removed")")) << trail;
  EXPECT_TRUE(contains(trail, R"("actor":"Kim","action":"verdict")")) << trail;

  if (target().name() == "windows") {
    // The Windows build keeps SQLite only, and says so without the password.
    const RunResult pg = target().run({"--list-moderators", "--db", "postgresql://panel:Hidden1@db/kestrel"});
    EXPECT_EQ(pg.exit_code, 1);
    EXPECT_TRUE(contains(pg.err, "PostgreSQL is not supported by this build")) << pg.err;
    EXPECT_FALSE(contains(pg.out + pg.err, "Hidden1"));
  }
}

TEST_P(Panel, SignInTokenIsPrivateAndKeptAcrossStarts) {
  // The panel keeps its token, database and other files in this folder under the target's home.
  const fs::path data = target().home() / ".kestrelchecker";
  std::string token;
  {
    auto panel = start_panel(target());
    ASSERT_NE(panel, nullptr);
    token = panel->token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    // The printed address carries the token after "#token=".
    EXPECT_EQ(panel->address(), "http://127.0.0.1:" + std::to_string(panel->port()) + "/#token=" + token);
    // The file holds the token followed by one newline.
    EXPECT_EQ(test::read_file(data / "panel_token"), token + "\n");
    EXPECT_TRUE(fs::exists(data / "kestrelchecker.db"));
    if (target().name() == "native") {
      // The token and the players' reports are readable by the user alone,
      // the database's write-ahead log and index of it included.
      for (const char* name : {"panel_token", "kestrelchecker.db", "kestrelchecker.db-wal", "kestrelchecker.db-shm"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat((data / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    }
    EXPECT_EQ(panel->get("/api/scans").status, 200);
    // The same route without the token is refused.
    EXPECT_EQ(panel->get("/api/scans", false).status, 401);
  }
  {
    // A second start reads the stored token rather than making a new one.
    auto again = start_panel(target());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->token(), token);
  }
  {
    // A token from the environment replaces the stored one, and the stored token stops working.
    auto chosen = start_panel(target(), {{kPanelTokenVariable, kFixedToken}});
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->token(), kFixedToken);
    EXPECT_EQ(chosen->get("/api/scans").status, 200);
    EXPECT_EQ(http_request(chosen->port(), "GET", "/api/scans", "", token).status, 401);
  }
  // Neither token is written anywhere else: not to the activity log, not to
  // the database.
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().filename() == "panel_token") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string content = test::read_file(entry.path());
    EXPECT_FALSE(contains(content, token));
    EXPECT_FALSE(contains(content, kFixedToken));
  }
}

// Paths are built from UTF-8 everywhere: a profile folder named in Cyrillic
// holds the panel's files like any other.
TEST_P(Panel, RunsFromAProfileNamedInCyrillic) {
  // The skip is announced rather than failing on the other target.
  if (target().name() != "native") GTEST_SKIP() << "the Wine profile's name is the prefix's";
  const fs::path home = target().home() / "Пользователь Иван";
  fs::create_directories(home);
  // HOME is pointed at the Cyrillic folder, so the panel's data folder is created inside it.
  auto panel = start_panel(target(), {{"HOME", home.string()}});
  ASSERT_NE(panel, nullptr);
  // The panel prints its database path on start, and the path must come out in UTF-8.
  EXPECT_TRUE(contains(panel->process().out(), "Database: " + (home / ".kestrelchecker" / "kestrelchecker.db").string()))
      << panel->process().out();
  const std::string key = consumed_key(*panel);
  EXPECT_EQ(panel->post("/api/scans/submit", submission(key, "PC", 1)).status, 200);
  EXPECT_TRUE(fs::exists(home / ".kestrelchecker" / "kestrelchecker.db"));
  EXPECT_TRUE(fs::exists(home / ".kestrelchecker" / "panel_token"));
  // Stops the panel before its folder is deleted from under it.
  panel.reset();
  fs::remove_all(home);
}

TEST_P(Panel, StorageFailuresAreAnsweredAsFailures) {
  // A database whose inserts SQLite itself refuses, with a consumed key.
  const fs::path db_path = panel_database(target());
  // WebDb is used directly to make and consume a key, so the later submission passes the key
  // checks and fails only at the insert.
  WebDb db(db_path);
  ASSERT_TRUE(db.open());
  std::string created, expires;
  const std::string key = db.generate_key(created, expires);
  ASSERT_TRUE(db.consume_key(key));
  db.close();
  // The triggers abort every insert into both tables, while reads still work.
  exec_sql(db_path,
           "CREATE TRIGGER refuse_reports BEFORE INSERT ON scan_logs BEGIN SELECT RAISE(ABORT, 'full'); END;"
           "CREATE TRIGGER refuse_keys BEFORE INSERT ON access_keys BEGIN SELECT RAISE(ABORT, 'full'); END;");

  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  const std::string json = "application/json";
  // Both refused inserts are answered 500 with their own message, and the read that follows still
  // succeeds with an empty list.
  expect_reply(panel->post("/api/keys/generate", "", true), 500, json, detail("Не удалось создать ключ"));
  expect_reply(panel->post("/api/scans/submit", submission(key, "PC", 3)), 500, json,
               detail("Не удалось сохранить отчёт"));
  expect_reply(panel->get("/api/scans"), 200, json, "{\"logs\":[]}");
}

TEST_P(Panel, OpensDatabasesOfEarlierVersions) {
  const fs::path db_path = panel_database(target());
  fs::create_directories(db_path.parent_path());
  // A table without the columns added later (device_ip, hwid, verdicts, completed_at and others),
  // holding one row, for the panel to open and upgrade.
  exec_sql(db_path,
           "CREATE TABLE scan_logs (id INTEGER PRIMARY KEY AUTOINCREMENT,key_code TEXT NOT NULL,usernames TEXT NOT "
           "NULL,threats_json TEXT NOT NULL,threats_count INTEGER NOT NULL DEFAULT 0,files_checked INTEGER NOT NULL "
           "DEFAULT 0,deep_scan INTEGER NOT NULL DEFAULT 0,hostname TEXT NOT NULL DEFAULT '',scanned_at TEXT NOT "
           "NULL);INSERT INTO scan_logs (key_code, usernames, threats_json, threats_count, files_checked, hostname, "
           "scanned_at) VALUES ('KC-0LD0-0000-0001', '[\"Notch\"]', '[]', 0, 77, 'OLD-PC', '2021-03-04T05:06:07Z');");
  auto panel = start_panel(target());
  ASSERT_NE(panel, nullptr);
  // The missing fields come back with defaults: empty strings, an empty verdict list, zero
  // severity counts, repeated false and incomplete null.
  expect_reply(panel->get("/api/scans"), 200, "application/json",
               "{\"logs\":[{\"id\":1,\"key_code\":\"KC-0LD0-0000-0001\",\"usernames\":[\"Notch\"],\"threats_count\":0,"
               "\"files_checked\":77,\"deep_scan\":false,\"hostname\":\"OLD-PC\",\"device_ip\":\"\",\"hwid\":\"\","
               "\"verdicts\":[],\"completed_at\":\"\",\"scanned_at\":\"2021-03-04T05:06:07Z\","
               "\"severity\":{\"critical\":0,\"high\":0,\"medium\":0,\"low\":0},\"repeated\":false,"
               "\"incomplete\":null}]}");
  // Reports stored before the checker told what it read have no account of
  // it; this one's key is not in the file at all.
  const HttpReply old = panel->get("/api/scans/by-key/KC-0LD0-0000-0001");
  // The report has no coverage data, and key_created_at is empty because its key has no row among
  // the keys.
  EXPECT_TRUE(contains(old.body, "\"scanned_at\":\"2021-03-04T05:06:07Z\",\"coverage\":null,\"key_created_at\":\"\"}}"))
      << old.body;
  // The upgraded table accepts a verdict.
  EXPECT_EQ(panel->post("/api/scans/complete", "{\"id\":1,\"verdicts\":[{\"decision\":\"clean\"}]}", true).status, 200);
}

// Submits reports of `threats` findings from four threads, kills the panel
// in the middle of the stream, and checks that a restarted panel lists
// every report it had acknowledged, in a database that is intact.
void check_reports_survive_a_hard_kill(const Target& target, int threats, int noise) {
  // The fixed token lets the restarted panel be read with the same token.
  auto panel = start_panel(target, {{kPanelTokenVariable, kFixedToken}});
  ASSERT_NE(panel, nullptr);
  // A key admits five reports: one key for every five of the stream.
  std::vector<std::string> keys;
  // Report n uses key n / kReportsPerKey, so each key serves a run of kReportsPerKey consecutive
  // reports.
  for (int i = 0; i < 190 / kReportsPerKey; ++i) keys.push_back(consumed_key(*panel));

  std::mutex mutex;
  struct Acknowledged {
    std::string id;
    std::string key;
    std::string host;
  };
  std::vector<Acknowledged> acknowledged;
  // Shared ticket counter: each report number is taken by exactly one thread.
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&] {
      // Paced, so that the kill lands while the stream still flows; at most
      // 190 reports, so that the list of 200 shows them all. Each submitter
      // goes on until the panel stops answering it.
      for (int n; (n = next++) < 190; std::this_thread::sleep_for(milliseconds(20))) {
        const std::string host = "HOST-" + std::to_string(n);
        const std::string& key = keys[n / kReportsPerKey];
        // The empty token shows that submitting needs no sign-in. The 10 s limit keeps a dead
        // panel from stalling a thread.
        const HttpReply r = http_request(panel->port(), "POST", "/api/scans/submit", submission(key, host, threats, noise), "",
                                         seconds(10));
        // Only reports answered 200 are counted as acknowledged, and the list is guarded by the
        // mutex that the waiting loop reads under.
        if (r.status == 200) {
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged.push_back({json_member(r.body, "log_id"), key, host});
        } else {
          // The first failure ends this thread; after the kill every further submission fails.
          ++failed;
          return;
        }
      }
    });
  }
  // Waits up to 60 s for at least 30 acknowledged reports before killing the panel.
  const auto deadline = Clock::now() + seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (acknowledged.size() >= 30) break;
    }
    ASSERT_LT(Clock::now(), deadline) << "the panel stored too few reports";
    std::this_thread::sleep_for(milliseconds(5));
  }
  panel->process().kill();  // in the middle of the stream
  // Read after the kill, this is how many numbers had been handed out; fewer than 190 shows the
  // stream was still running.
  const int sent_before_kill = next.load();
  for (auto& t : submitters) t.join();
  EXPECT_LT(sent_before_kill, 190) << "the stream had ended before the kill";
  // At least one submission must have met the dead panel.
  EXPECT_GT(failed.load(), 0);

  auto restarted = start_panel(target, {{kPanelTokenVariable, kFixedToken}});
  ASSERT_NE(restarted, nullptr);
  // The restarted panel is read with the default list, fetched once and searched for each report.
  const std::string list = restarted->get("/api/scans").body;
  for (const auto& [id, key, host] : acknowledged) {
    SCOPED_TRACE(id + " " + host);
    // Finds the row by id and key, then looks for the hostname up to the row's first closing
    // brace. Hostname precedes the nested severity object, so it falls inside that slice.
    const auto at = list.find("{\"id\":" + id + ",\"key_code\":\"" + key + "\"");
    ASSERT_NE(at, std::string::npos);
    const auto end = list.find('}', at);
    EXPECT_TRUE(contains(list.substr(at, end - at), "\"hostname\":\"" + host + "\"")) << list.substr(at, end - at);
  }
  // The panel is stopped before the file is opened directly.
  restarted.reset();

  const fs::path db_path = panel_database(target);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // integrity_check answers a single row, "ok", when the file is intact.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_P(Panel, AcknowledgedReportsSurviveAHardKill) {
  struct Case {
    const char* name;
    int threats;
    int noise;
  };
  // Large reports fill the write-ahead log past the point where the panel
  // copies it into the database file, so the kill may land in that copy;
  // they carry text that does not compress, since the findings are stored
  // deflated.
  const Case kCases[] = {{"small reports", 40, 0}, {"large reports, the log copied meanwhile", 1200, 200}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    check_reports_survive_a_hard_kill(target(), c.threats, c.noise);
    // An ASSERT inside the helper returns only from the helper, so a fatal failure is checked here
    // before running the next case.
    if (HasFatalFailure()) return;
  }
}

// Instantiates the Panel tests. Inside them, target().name() distinguishes the "native" run from
// the "windows" one.
KESTREL_E2E_ON_BOTH_TARGETS(Panel);

}  // namespace
}  // namespace kestrel::e2e
