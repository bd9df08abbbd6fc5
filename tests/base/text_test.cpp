// Text helpers: case folding, conversions, JSON escaping, case-insensitive search.
#include "base/text.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "base/json.h"

namespace kestrel {
namespace {

// to_lower changes only A to Z. Bytes above 0x7F pass through unchanged, and an embedded NUL
// neither ends the string nor is altered.
TEST(ToLower, FoldsAsciiOnly) {
  EXPECT_EQ(to_lower("ABC.JAR"), "abc.jar");
  // Cyrillic capitals (UTF-8 bytes above 0x7F) are left as they are.
  EXPECT_EQ(to_lower("ЧИТ.JAR"), "ЧИТ.jar");
  EXPECT_EQ(to_lower(std::string("\x00Z", 2)), std::string("\x00z", 2));
}

TEST(Utf8Wide, RoundTripsValidText) {
  // The cases include the empty string, a four-byte sequence outside the BMP and mixed scripts;
  // each must come back byte for byte after converting to wide text and back.
  const std::string kCases[] = {"", "plain", "Корзина (C:)", "emoji \xF0\x9F\x98\x80 outside the BMP",
                                "mixed ä ß € 日本"};
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
  }
}

TEST(Utf8Wide, StopsAtEmbeddedNul) {
  // Conversion ends at the first NUL byte, so "ab\0cd" gives only L"ab".
  EXPECT_EQ(utf8_to_wide(std::string("ab\0cd", 5)), L"ab");
}

TEST(Utf8Wide, DecodesCyrillic) {
  EXPECT_EQ(utf8_to_wide("Реестр"), L"Реестр");
  EXPECT_EQ(wide_to_utf8(L"Реестр"), "Реестр");
}

// Only the leading 'a', the kept 'b' and at least one U+FFFD are fixed here; the number of
// replacement characters is left open.
TEST(Utf8Wide, ReplacesInvalidInput) {
  // A lone continuation byte and a truncated sequence become U+FFFD; the
  // text around them survives.
  const std::wstring w = utf8_to_wide("a\x80" "b\xE2\x82");
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w.front(), L'a');
  EXPECT_NE(w.find(L'b'), std::wstring::npos);
  EXPECT_NE(w.find(static_cast<wchar_t>(0xFFFD)), std::wstring::npos);
}

TEST(JsonEscape, EscapesWhatJsonRequires) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"backslash quote newline", "\\\"\n", "\\\\\\\"\\n"},
      {"cr and tab", "a\rb\tc", "a\\rb\\tc"},
      {"backspace and form feed", "\b\f", "\\b\\f"},
      {"other control bytes", std::string("\x01\x1f\x00", 3), "\\u0001\\u001f\\u0000"},
      {"slash and DEL stay", "/\x7f", "/\x7f"},
      {"utf-8 stays", "Корзина", "Корзина"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_escape(c.in), c.out);
  }
}

// An empty needle is never found, even in empty text, and is counted as 0. count_icase counts
// matches that do not overlap, so "aaaa" holds "aa" twice, not three times.
TEST(IcaseSearch, ContainsAndCount) {
  EXPECT_FALSE(contains_icase("", ""));
  EXPECT_FALSE(contains_icase("anything", ""));
  EXPECT_TRUE(contains_icase("Meteor Client", "CLIENT"));
  EXPECT_FALSE(contains_icase("Meteor", "meteorite"));
  EXPECT_EQ(count_icase("abcABCabc", "abc"), 3);
  EXPECT_EQ(count_icase("aaaa", "aa"), 2);
  EXPECT_EQ(count_icase("aaaa", ""), 0);
  EXPECT_EQ(count_icase("xyz", "abc"), 0);
}

// An empty suffix always matches, even on empty text, and a suffix longer than the text never
// does. Letters compare without case, but bytes past ASCII must be equal byte for byte, as the
// trailing two-byte sequence shows.
TEST(IcaseSearch, EndsWithIcase) {
  struct Case {
    const char* text;
    const char* suffix;
    bool expected;
  };
  const Case kCases[] = {
      {"A.CLASS", ".class", true}, {"a.class", ".CLASS", true}, {"class", ".class", false},
      {"", "", true},              {"x", "", true},             {"a.clasS\xC3\x89", ".class\xC3\x89", true},
      {"a.cl4ss", ".class", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.suffix);
    EXPECT_EQ(ends_with_icase(c.text, c.suffix), c.expected);
  }
}

// This reads the real user's home folder, so it depends on the machine running the test. Passing
// ec keeps is_directory from throwing.
TEST(UserHome, IsAnExistingFolder) {
  const std::wstring home = get_user_home();
  ASSERT_FALSE(home.empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(home, ec));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The search that stops at the needle's rarest byte finds what a plain
// search finds, from every starting point.
TEST(FindText, FindsWhatAPlainSearchFinds) {
  // The needles appear as member names, inside string values, as escaped quotes within a string,
  // and before a space ahead of the colon, so a match can start at any of these places.
  const std::string report =
      R"({"key":"KC-1","threats":[{"threat_name":"coverage","path":"C:\\mods\\threats_found.jar"}],)"
      R"("threats_found":900,"coverage" :[],"Z":"zz\"coverage\"","end":"ff"})";
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
  };
  const Case kCases[] = {
      {"a member name, also inside strings", report, "\"coverage\""},
      {"a name that is also a value", report, "\"threats_found\""},
      {"absent", report, "\"usernames\""},
      {"at the very start", report, "{\"key\""},
      {"at the very end", report, "\"ff\"}"},
      {"overlapping occurrences", "aaaaab", "aab"},
      {"one byte", report, "Z"},
      {"longer than the text", "ab", "abc"},
      {"the whole text", "abc", "abc"},
      {"an empty needle", "abc", ""},
      {"bytes past ASCII and NUL", std::string("x\xD0\x9A\0Q\xD0\x9A\0QZ", 10), std::string("\xD0\x9A\0Q", 4)},
      {"upper-case letters", "xQZQZQZ", "QZQ"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // from runs to one past the text's size, so both the end position and a start beyond it are
    // checked. There std::string_view::find gives npos, and find_text must give the same.
    for (std::size_t from = 0; from <= c.text.size() + 1; ++from) {
      SCOPED_TRACE(from);
      EXPECT_EQ(find_text(c.text, c.needle, from), std::string_view(c.text).find(c.needle, from));
    }
  }
}

}  // namespace
}  // namespace kestrel
