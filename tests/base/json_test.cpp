// The three ways a member is read out of JSON text without a parser, side by
// side on the same texts: where they agree and where each format's rule
// gives another answer.
#include "base/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// json_quoted_after_member returns the next quoted string anywhere after the member's colon, even
// another member's name or value ("x", or "k" in the repeated case). json_member_value returns a
// string's content, or otherwise the raw text up to a comma or closing brace, trailing space kept.
// for_each_json_string_member reports only string values, for every occurrence of the member. None
// decodes escapes: a string ends at the first quote, so "a\"b" gives a backslash-ended "a\".
TEST(JsonMemberScans, WhereTheRulesDiffer) {
  struct Case {
    const char* name;
    std::string text;
    std::string quoted_after;              // json_quoted_after_member(text, "k")
    std::string value;                     // json_member_value(text, "k")
    std::vector<std::string> string_values;  // for_each_json_string_member(text, "k", ...)
  };
  const Case kCases[] = {
      {"a string", R"({"k":"v"})", "v", "v", {"v"}},
      {"white space before the string", R"({"k" : "v"})", "v", "v", {"v"}},
      {"an empty string", R"({"k":""})", "", "", {""}},
      {"a number, then another member's string", R"({"k":5,"x":"y"})", "x", "5", {}},
      {"a bare word up to the closing brace", R"({"k": true })", "", "true ", {}},
      {"escapes are not decoded", R"({"k":"a\"b"})", "a\\", "a\\", {"a\\"}},
      {"the member twice", R"({"k":"one","k":"two"})", "one", "one", {"one", "two"}},
      {"a string after a number in a repeated member", R"({"k":1,"k":"two"})", "k", "1", {"two"}},
      {"a string that never closes", R"({"k":"v)", "", "", {}},
      {"no colon", R"({"k")", "", "", {}},
      {"no such member", R"({"j":"v"})", "", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_quoted_after_member(c.text, "k"), c.quoted_after);
    EXPECT_EQ(json_member_value(c.text, "k"), c.value);
    std::vector<std::string> values;
    for_each_json_string_member(c.text, "k", [&](std::string_view v) {
      values.emplace_back(v);
      return true;
    });
    EXPECT_EQ(values, c.string_values);
  }
}

// The third argument is where the search starts. From 5 the first member's name has already been
// passed, so the second member's value is found; from the text's end nothing is found and the
// result is empty. A callback that returns false stops the walk, so "three" is never reported.
TEST(JsonMemberScans, SearchStartAndEarlyStop) {
  const std::string text = R"({"k":"one","k":"two","k":"three"})";
  EXPECT_EQ(json_quoted_after_member(text, "k", 5), "two");
  EXPECT_EQ(json_quoted_after_member(text, "k", text.size()), "");
  std::vector<std::string> values;
  for_each_json_string_member(text, "k", [&](std::string_view v) {
    values.emplace_back(v);
    return values.size() < 2;
  });
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace kestrel
