// Reading request bodies by substring search, and the checks on stored JSON.
#include "panel/json_fields.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// One row for both field readers: the body, the member name without its quotes, and the exact text
// expected back.
struct FieldCase {
  const char* name;
  std::string body;
  const char* member;
  std::string expected;
};

// Reading goes like this. Find the first quoted name anywhere in the body, go to the next colon
// after it, and skip white space. Then take up to the next quote, or for a bare value up to the
// next comma or brace or the end of the body. Anything else gives "". In the "first occurrence"
// case the name first matches inside the usernames array, the next colon belongs to "x", and so
// "y" comes back.
TEST(JsonField, ReadsScalarsAsRawText) {
  const FieldCase kCases[] = {
      {"quoted string", R"({"key":"KC-1234-5678-9ABC"})", "key", "KC-1234-5678-9ABC"},
      {"bare number up to the comma", R"({"id":42,"x":1})", "id", "42"},
      {"bare value up to the brace", R"({"deep_scan":true})", "deep_scan", "true"},
      {"bare value keeps its trailing space", R"({"deep_scan":true ,"a":1})", "deep_scan", "true "},
      {"white space after the colon is skipped", "{\"id\" : \t\n 7}", "id", "7"},
      {"quoted number", R"({"files_checked":"12"})", "files_checked", "12"},
      {"escapes are not decoded; a backslash does not protect a quote", R"({"hostname":"a\"b"})", "hostname",
       "a\\"},
      {"missing member", R"({"other":"x"})", "key", ""},
      {"no colon after the name", R"(["key"])", "key", ""},
      {"nothing after the colon", R"({"key":   )", "key", ""},
      {"no closing quote", R"({"key":"abc)", "key", ""},
      {"bare value to the end of the body", R"({"id":15)", "id", "15"},
      {"first occurrence wins, even inside a string", R"({"usernames":["deep_scan"],"x":"y","deep_scan":true})",
       "deep_scan", "y"},
      {"name must be quoted", R"({key:"x","keys":"y"})", "key", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_member_value(c.body, c.member), c.expected);
  }
}

// After the member, a '[' is walked to its matching ']'. Brackets count only outside strings, and
// inside a string the byte after a backslash is skipped. A missing member, a value that is not an
// array, or one that never closes gives "[]".
TEST(JsonArrayField, ReturnsTheBalancedArray) {
  const FieldCase kCases[] = {
      {"simple", R"({"usernames":["a","b"]})", "usernames", R"(["a","b"])"},
      {"nested arrays and objects", R"({"threats":[{"p":[1,[2]]},{}],"x":1})", "threats", R"([{"p":[1,[2]]},{}])"},
      {"brackets inside strings do not count", R"({"threats":["]","[["],"n":1})", "threats", R"(["]","[["])"},
      {"escaped quote inside a string", R"({"threats":["a\"]b"]})", "threats", R"(["a\"]b"])"},
      {"white space before the bracket", "{\"usernames\":\n [1]}", "usernames", "[1]"},
      {"missing member", R"({"x":[1]})", "usernames", "[]"},
      {"not an array", R"({"usernames":"a"})", "usernames", "[]"},
      {"never closes", R"({"threats":[{"a":1})", "threats", "[]"},
      {"empty array", R"({"threats":[]})", "threats", "[]"},
      {"ends after the colon", R"({"threats":)", "threats", "[]"},
      {"backslash at the very end", "{\"threats\":[\"\\", "threats", "[]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_array_field(c.body, c.member), c.expected);
  }
}

// Only objects sitting directly in the outer array count. Objects nested in objects or inner
// arrays and braces inside strings, even after an escaped quote, are skipped.
TEST(CountJsonObjects, CountsTopLevelObjectsOnly) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case kCases[] = {
      {"", 0},
      {"[", 0},
      {"[]", 0},
      {"[{}]", 1},
      {R"([{"a":{"b":{}}},{"c":[{}]}])", 2},
      {R"([{"d":"}{"},{"e":"\"{"}])", 2},
      {"[1,2,3]", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_json_objects(c.text), c.expected);
  }
}

// Only a–z change. Spaces stay, and the bytes of Cyrillic letters lie outside ASCII, so they pass
// unchanged.
TEST(NormalizeKey, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(normalize_key("kc-ab12-cdef-0099"), "KC-AB12-CDEF-0099");
  EXPECT_EQ(normalize_key(" kc-1 "), " KC-1 ");
  EXPECT_EQ(normalize_key("ключ"), "ключ");
  EXPECT_EQ(normalize_key(""), "");
}

// '+' becomes a space. A '%' with two characters after it becomes one byte in either hex case: %41
// is 'A' and %62 is 'b'.
TEST(UrlDecode, DecodesPercentAndPlus) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case kCases[] = {
      {"KC-%41%62", "KC-Ab"},
      {"%4a%4A", "JJ"},
      {"a+b", "a b"},
      {"%zz", std::string(1, '\0')},  // a non-hex digit counts as 0
      {"%4", "%4"},                   // fewer than two characters left: copied
      {"%", "%"},
      {"100%", "100%"},
      {"%2F%2e%2E", "/.."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(url_decode(c.in), c.out);
  }
}

// Each byte that cannot belong to a valid sequence becomes one U+FFFD. So the cut E2 82 gives two,
// overlong C0 AF gives two, surrogate ED A0 80 gives three, and F4 90 80 80 past U+10FFFF gives
// four.
TEST(RepairUtf8, ReplacesOnlyBrokenBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // U+FFFD in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case kCases[] = {
      {"ascii and cyrillic unchanged", "Корзина C:\\x", "Корзина C:\\x"},
      {"four-byte sequence unchanged", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"latin-1 byte", "caf\xE9", "caf" + fffd},
      {"truncated sequence at the end", "ab\xE2\x82", "ab" + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"surrogate half", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_utf8(c.in), c.out);
  }
}

// The whole text must be one JSON array, with white space allowed around it. A trailing comma, a
// missing colon, an open string, a second value and a raw control byte in a string are all
// refused.
TEST(IsJsonArray, AcceptsOnlyWellFormedArrays) {
  struct Case {
    std::string text;
    bool expected;
  };
  const Case kCases[] = {
      {"[]", true},
      {R"([{"threat_name":"X","level":"high","ban_days":0}])", true},
      {R"(["Корзина"])", true},
      {" [1] ", true},
      {"{}", false},
      {"\"[]\"", false},
      {"", false},
      {"[1,]", false},
      {"[1,,2]", false},
      {R"([{"a" 1}])", false},
      {R"(["unterminated])", false},
      {"[1] [2]", false},
      {"[\"tab\there\"]", false},  // raw control character inside a string
      {std::string(100000, '[') + std::string(100000, ']'), true},  // deep nesting, no recursion
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_json_array(c.text), c.expected);
  }
}

// Strings are read in runs of plain bytes (sixteen at a time where they
// can be) and two-byte sequences: a byte that ends a run is judged wherever
// it falls in a run of either kind, in the first or a later block of
// sixteen, and wherever the string ends.
TEST(IsJsonArray, JudgesEveryByteOfAStringWhereverItFalls) {
  struct Case {
    const char* name;
    std::string inner;
    bool expected;
  };
  const Case kCases[] = {
      {"raw control byte", "\x01", false},
      {"raw unit separator", "\x1f", false},
      {"raw delete", "\x7f", true},
      {"space", " ", true},
      {"escaped quote", "\\\"", true},
      {"unknown escape", "\\q", false},
      {"two-byte letter", "Ж", true},
      {"three-byte letter", "€", true},
      {"four-byte letter", "\xF0\x9F\x98\x80", true},
      {"lone continuation byte", "\x80", false},
      {"cut two-byte sequence", "\xD0", false},
      {"overlong two-byte sequence", "\xC0\xAF", false},
      {"byte 0xFF", "\xFF", false},
  };
  for (const auto& c : kCases) {
    // The fills shift the judged byte by 1, 2 or 3 bytes per step. "Ж" makes the bytes before it
    // two-byte sequences, and "aЖ" mixes both kinds at odd offsets.
    for (const std::string fill : {"a", "Ж", "aЖ"}) {
      for (size_t before = 0; before < 41; ++before) {
        // These are the bytes between the judged one and the closing quote. 0 puts it last in the
        // string, and 20 puts a whole block of sixteen after it.
        for (size_t after : {size_t{0}, size_t{3}, size_t{9}, size_t{20}}) {
          SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " times " + fill + ", " +
                       std::to_string(after) + " bytes before the quote");
          std::string text = "[\"";
          for (size_t k = 0; k < before; ++k) text += fill;
          text += c.inner + std::string(after, 'z') + "\"]";
          EXPECT_EQ(is_json_array(text), c.expected);
        }
      }
    }
  }
}

// Bad UTF-8 is repaired before the array check. That is why the Latin-1 E9 becomes U+FFFD and the
// array is kept, while an unterminated string becomes "[]".
TEST(StoredJsonArray, PassesArraysAndReplacesAnythingElse) {
  EXPECT_EQ(stored_json_array(R"(["a",{"b":[1]}])"), R"(["a",{"b":[1]}])");
  EXPECT_EQ(stored_json_array("[\"caf\xE9\"]"), "[\"caf\xEF\xBF\xBD\"]");
  EXPECT_EQ(stored_json_array("[\"broken"), "[]");
  EXPECT_EQ(stored_json_array(""), "[]");
}

}  // namespace
}  // namespace kestrel
