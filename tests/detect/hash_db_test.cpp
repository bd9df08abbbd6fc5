// The hash list: SHA-256 of files (the same expectations hold for OpenSSL
// natively and CryptoAPI under Wine), the forgiving reader and its quirks,
// the file it reads and writes, and the fetch from a service.
#include "detect/hash_db.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/http.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds n bytes whose i-th byte is i % 251, so the values cycle through 0..250. For example,
// pattern(253) ends with bytes 0 and 1. The case names treat 1048576 bytes as one chunk, so these
// inputs land exactly on a chunk end and just past several.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// Each test starts and ends without a hash list in the profile.
class HashList : public ::testing::Test {
 protected:
  // Both removals are needed. Without them a list saved by one test would be read by the next
  // test's HashDatabase(""), which reads hash_db_path().
  void SetUp() override { remove_list(); }
  void TearDown() override { remove_list(); }
  // The error_code overload keeps a missing file from throwing, and any failure to remove is
  // ignored.
  static void remove_list() {
    std::error_code ec;
    fs::remove(hash_db_path(), ec);
  }
  // Writes raw text where HashDatabase reads its list, so tests can supply hand-made lists,
  // including upper-case digests.
  static void write_list(const std::string& text) { test::write_file(hash_db_path(), text); }
};

// Every case uses kHashSizeLimit as the limit, so these expectations need that limit to be at
// least 3 * 1048576 + 7 = 3145735 bytes.
TEST(Sha256File, KnownDigestsAcrossChunks) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  };
  const Case kCases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"exactly one chunk", pattern(1048576), "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769"},
      {"three chunks and a bit", pattern(3 * 1048576 + 7),
       "f578a61853ca2f4272dba551bd868420e22302fbb6d6dfc0cc80da1d2c7b779f"},
  };
  test::TempDir dir;
  // Each case overwrites the same file name, so only one input exists at a time.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "f.bin";
    test::write_file(file, c.content);
    EXPECT_EQ(sha256_file(file, kHashSizeLimit), c.digest);
  }
}

// The limit is inclusive: the 3-byte file hashes with limit 3 and gives nothing with limit 2. An
// empty file, a missing path and a folder all yield no value rather than some digest.
TEST(Sha256File, SizeLimitEmptyAndMissingFiles) {
  test::TempDir dir;
  test::write_file(dir / "abc", "abc");
  test::write_file(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "abc", 3), kAbc);
  EXPECT_FALSE(sha256_file(dir / "abc", 2).has_value());
  EXPECT_FALSE(sha256_file(dir / "empty", kHashSizeLimit).has_value());
  EXPECT_FALSE(sha256_file(dir / "missing", kHashSizeLimit).has_value());
  EXPECT_FALSE(sha256_file(dir.path(), kHashSizeLimit).has_value());  // a folder
}

// The key is searched from offset from: from 5 skips the first "a" key (its quote is at offset 1),
// and from 3 misses it. The value is whatever lies between the next two double quotes, so a number
// value yields the next key's name and an escaped quote ends the value early. A missing key, a
// missing closing quote or a missing colon all yield an empty string.
TEST(HashReader, ExtractJsonString) {
  struct Case {
    const char* text;
    const char* key;
    std::size_t from;
    const char* value;
  };
  const Case kCases[] = {
      {R"({"a": "x", "b": "y"})", "b", 0, "y"},
      {R"({"a":"x"})", "a", 0, "x"},
      {R"({"a": "x", "a": "z"})", "a", 5, "z"},
      {R"({"a": "say \"hi\""})", "a", 0, "say \\"},  // escapes are not read
      {R"({"a": 5, "b": "y"})", "a", 0, "b"},          // the next quotes, wherever they are
      {R"({"a": "unterminated)", "a", 0, ""},
      {R"({"b": "y"})", "a", 0, ""},
      {R"({"a" "x"})", "a", 0, ""},
      {R"({"a": "x"})", "a", 3, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_quoted_after_member(c.text, c.key, c.from), c.value);
  }
}

// parse_hash_json scans for sha256 members instead of parsing JSON. Digests must have 64
// characters and are stored lower-case, and entries with an empty threat name are dropped. A
// missing description becomes the threat name, and a repeated digest keeps the later entry. A
// missing threat_name is read from the next entry, because the lookup runs forward from the
// digest.
TEST(HashReader, ForgivingScanWithItsQuirks) {
  const std::string d1(64, 'a');
  const std::string d2(64, 'b');
  using Entries = HashDatabase::Entries;
  struct Case {
    const char* name;
    std::string text;
    Entries expected;
  };
  const Case kCases[] = {
      {"one entry", R"({"hashes": [{"sha256": ")" + d1 + R"(", "threat_name": "T", "description": "D"}]})",
       {{d1, {"T", "D"}}}},
      {"upper-case digest is stored lower-case",
       R"({"sha256": ")" + std::string(64, 'A') + R"(", "threat_name": "T", "description": "D"})", {{d1, {"T", "D"}}}},
      {"63 characters", R"({"sha256": ")" + d1.substr(1) + R"(", "threat_name": "T", "description": "D"})", {}},
      {"empty threat name", R"({"sha256": ")" + d1 + R"(", "threat_name": "", "description": "D"})", {}},
      {"no description", R"({"sha256": ")" + d1 + R"(", "threat_name": "T"})", {{d1, {"T", "T"}}}},
      {"later entry wins",
       R"([{"sha256": ")" + d1 + R"(", "threat_name": "Old", "description": "D"},)"
       R"({"sha256": ")" + d1 + R"(", "threat_name": "New", "description": "E"}])",
       {{d1, {"New", "E"}}}},
      {"a missing threat name is taken from the next entry",
       R"([{"sha256": ")" + d1 + R"(", "description": "D1"},)"
       R"({"sha256": ")" + d2 + R"(", "threat_name": "T2", "description": "D2"}])",
       {{d1, {"T2", "D1"}}, {d2, {"T2", "D2"}}}},
      {"an escaped quote cuts the description",
       R"({"sha256": ")" + d1 + R"(", "threat_name": "T", "description": "say \"hi\""})", {{d1, {"T", "say \\"}}}},
      {"no sha256 key", R"({"hashes": [{"sha": ")" + d1 + R"(", "threat_name": "T"}]})", {}},
      {"not JSON at all", "<html>Not Found</html>", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new database per case keeps one case's entries out of the next case's comparison.
    HashDatabase db("");
    db.parse_hash_json(c.text);
    EXPECT_EQ(db.entries(), c.expected);
  }
}

// With no list file and an empty address, nothing is loaded and even an existing file gets no hit.
// Construction also does not create the list file.
TEST_F(HashList, WithoutAListNothingMatchesAndNothingIsWritten) {
  test::TempDir dir;
  test::write_file(dir / "abc", "abc");
  HashDatabase db("");
  EXPECT_TRUE(db.entries().empty());
  EXPECT_FALSE(db.check_file(dir / "abc").has_value());
  EXPECT_FALSE(fs::exists(hash_db_path()));
}

// The list stores the digest in capitals, while the computed digest is lower-case. The hit
// therefore depends on the reader lowering stored digests, and hit->sha256 comes back lower-case.
// The non-ASCII description must come back byte for byte.
TEST_F(HashList, ChecksFilesAgainstTheLocalList) {
  write_list(R"({"hashes": [{"sha256": ")" + std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD") +
             R"(", "threat_name": "Abc Cheat", "description": "Известный файл"}]})");
  test::TempDir dir;
  test::write_file(dir / "renamed.dll", "abc");
  test::write_file(dir / "other.dll", "abd");
  test::write_file(dir / "empty.dll", "");
  const HashDatabase db("");
  const auto hit = db.check_file(dir / "renamed.dll");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->threat_name, "Abc Cheat");
  EXPECT_EQ(hit->description, "Известный файл");
  EXPECT_EQ(hit->sha256, kAbc);
  EXPECT_FALSE(db.check_file(dir / "other.dll").has_value());
  EXPECT_FALSE(db.check_file(dir / "empty.dll").has_value());
  EXPECT_FALSE(db.check_file(dir / "missing.dll").has_value());
}

TEST_F(HashList, SavedFileHasTheExactFormatAndReadsBack) {
  HashDatabase db("");
  // An empty database still writes the full frame, with an empty line between the brackets.
  db.save_local();
  EXPECT_EQ(test::read_file(hash_db_path()), "{\n  \"hashes\": [\n\n  ]\n}\n");

  // A tab and a line break, which the writer escapes.
  db.parse_hash_json("{\"sha256\": \"" + kAbc + "\", \"threat_name\": \"Tab\there\", \"description\": \"Line\nBreak\"}");
  db.save_local();
  EXPECT_EQ(test::read_file(hash_db_path()),
            "{\n  \"hashes\": [\n    {\"sha256\": \"" + kAbc +
                "\", \"threat_name\": \"Tab\\there\", \"description\": \"Line\\nBreak\"}\n  ]\n}\n");

  const std::string d2(64, '2');
  db.parse_hash_json(R"({"sha256": ")" + d2 + R"(", "threat_name": "Second"})");
  db.save_local();
  std::string expected = "{\n  \"hashes\": [\n";
  bool first = true;
  for (const auto& [digest, entry] : db.entries()) {  // the map's own order
    // Entries are joined by ",\n" with no comma after the last one, and each line is indented by
    // four spaces.
    expected += first ? "" : ",\n";
    first = false;
    expected += "    {\"sha256\": \"" + digest + "\", \"threat_name\": \"" +
                (entry.first == "Second" ? std::string("Second") : std::string("Tab\\there")) +
                "\", \"description\": \"" + (entry.first == "Second" ? "Second" : "Line\\nBreak") + "\"}";
  }
  expected += "\n  ]\n}\n";
  EXPECT_EQ(test::read_file(hash_db_path()), expected);
  // A fresh database with an empty address reads the file just saved and finds both entries.
  EXPECT_EQ(HashDatabase("").entries().size(), 2u);
}

TEST_F(HashList, FetchesFromTheServiceMergesAndSaves) {
  const std::string d_local(64, 'c');
  write_list(R"({"hashes": [{"sha256": ")" + kAbc + R"(", "threat_name": "Local", "description": "L"},)"
             R"({"sha256": ")" + d_local + R"(", "threat_name": "Kept", "description": "K"}]})");
  test::TestHttpServer server([&](const test::HttpRequest&) {
    test::HttpReply reply;
    reply.body = R"({"hashes": [{"sha256": ")" + kAbc + R"(", "threat_name": "Remote", "description": "R"}]})";
    return reply;
  });
  // A non-empty address makes construction fetch once. The extra "//" on the address does not
  // reach the request target.
  const HashDatabase db(server.base_url() + "//");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/api/signatures/hashes");
  EXPECT_EQ(server.requests()[0].headers.at("user-agent"), "KestrelChecker/1.0");
  ASSERT_EQ(db.entries().size(), 2u);
  EXPECT_EQ(db.entries().at(kAbc).first, "Remote");  // the service replaces the local entry
  EXPECT_EQ(db.entries().at(d_local).first, "Kept");
  EXPECT_EQ(HashDatabase("").entries().at(kAbc).first, "Remote");  // written back
}

// The body is read whatever the status, so a 500 reply carrying a list still adds one entry. A
// hang-up adds nothing.
TEST_F(HashList, AnyAnswerIsReadAndFailuresAddNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool hang_up;
    std::size_t entries;
  };
  const Case kCases[] = {
      {"an error status with a list", 500, R"({"sha256": ")" + kAbc + R"(", "threat_name": "T"})", false, 1},
      {"a page without keys", 404, "<html>Not Found</html>", false, 0},
      {"no answer", 200, "", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer server([&](const test::HttpRequest&) {
      test::HttpReply reply;
      reply.status = c.status;
      reply.body = c.body;
      reply.hang_up = c.hang_up;
      return reply;
    });
    HashDatabase db("");
    // The second case expects zero with a fresh HashDatabase(""). This shows that the first case's
    // fetch_remote left no list file holding its entry.
    db.fetch_remote(server.base_url());
    EXPECT_EQ(db.entries().size(), c.entries);
  }
  HashDatabase db("");
  // An unused port, a malformed address and an ftp scheme must each add nothing without throwing.
  db.fetch_remote("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
  db.fetch_remote("not an address");
  db.fetch_remote("ftp://127.0.0.1/");
  EXPECT_TRUE(db.entries().empty());
}

// The cap is on the body: "body of /a" has 10 bytes, so cap 10 returns it and cap 9 returns an
// empty body instead of a truncated one.
TEST(HttpGet, AddressesAreSplitAndBodiesCapped) {
  test::TestHttpServer server([](const test::HttpRequest& r) {
    test::HttpReply reply;
    reply.body = "body of " + r.target;
    return reply;
  });
  // The request fields are the URL, the user agent, 3000, and the body cap, which defaults to 1 <<
  // 20 = 1048576 bytes.
  const auto get = [](const std::string& url, std::size_t max_body = 1 << 20) {
    return platform::http_get({url, "KestrelChecker/1.0", 3000, max_body}).body;
  };
  EXPECT_EQ(get(server.base_url() + "/a/b?q=1"), "body of /a/b?q=1");
  EXPECT_EQ(get(server.base_url() + "/a", 10), "body of /a");
  EXPECT_EQ(get(server.base_url() + "/a", 9), "");  // longer than allowed
  // The path buffer holds 2047 characters and the terminating NUL.
  const std::string longest = "/" + std::string(2046, 'p');
  EXPECT_EQ(get(server.base_url() + longest), "body of " + longest);
  // One character more than the longest accepted path gives an empty body, as do a 300-character
  // host and an address with no scheme.
  EXPECT_EQ(get(server.base_url() + longest + "p"), "");
  EXPECT_EQ(get("http://" + std::string(300, 'h') + "/"), "");
  EXPECT_EQ(get("127.0.0.1:" + std::to_string(server.port()) + "/a"), "");  // no scheme
}

}  // namespace
}  // namespace kestrel
