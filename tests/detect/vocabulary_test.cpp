// Identifier boundaries, the classes of markers, and the English word table
// against the word list Debian ships.
#include "detect/vocabulary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <unordered_set>

#include "detect/matcher.h"
#include "detect/signatures.h"

namespace kestrel {
namespace {

TEST(Vocabulary, IdentifierBoundaries) {
  struct Case {
    const char* raw;
    std::size_t pos;
    bool boundary;
  };
  const Case kCases[] = {
      {"KillAura", 0, true},     {"KillAura", 8, true},    {"KillAura", 4, true},   // ends, a lower-upper change
      {"killaura", 4, false},    {"kill_aura", 4, true},   {"kill_aura", 5, true},  // separators
      {"XMod", 1, true},         {"HTTPServer", 4, true},  {"HTTPServer", 3, false},  // the last capital of a run
      {"sigma5", 5, true},       {"1wurst", 1, true},      {"a\xd0\xb1", 1, true},     // digits, bytes above 127
      {"iMatix", 1, false},      {"\"eBay\"", 2, false},   {"getMatix", 3, true},   // a one-letter prefix
      {"2xMatix", 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.raw) + " @" + std::to_string(c.pos));
    EXPECT_EQ(is_identifier_boundary(c.raw, c.pos), c.boundary);
  }
}

TEST(Vocabulary, MarkerClasses) {
  struct Case {
    const char* normalized;
    WordClass word;
  };
  const Case kCases[] = {
      {"venus", WordClass::english},        {"phobos", WordClass::english},
      {"deadcode", WordClass::term},        {"javaagent", WordClass::term},      // vocabulary words together
      {"instrumentation", WordClass::term}, {"ncode", WordClass::term},          // the agent API, a prefixed word
      {"kami", WordClass::term},            {"nursultan", WordClass::distinctive},
      {"ncodeclient", WordClass::distinctive}, {"matix", WordClass::distinctive},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.normalized);
    EXPECT_EQ(classify_marker(c.normalized), c.word);
  }
}

// Every marker and keyword of the catalogue that is a word of the English
// word list (package wamerican) is ordinary: a catalogue entry added with
// such a word fails here until the word is in the table.
TEST(Vocabulary, EnglishWordsAgreeWithTheWordList) {
  std::ifstream in("/usr/share/dict/words");
  if (!in) GTEST_SKIP() << "no /usr/share/dict/words (package wamerican)";
  std::unordered_set<std::string> words;
  for (std::string line; std::getline(in, line);) {
    if (line.find('\'') != std::string::npos) continue;
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.insert(line);
  }
  for (const CheatSignature& sig : embedded_signatures()) {
    std::vector<std::string> markers = sig.keywords;
    markers.insert(markers.end(), sig.jar_markers.begin(), sig.jar_markers.end());
    for (const std::string& m : markers) {
      const std::string n = normalize_token(m);
      SCOPED_TRACE(sig.name + ": " + m);
      if (words.count(n) != 0) {
        EXPECT_NE(classify_marker(n), WordClass::distinctive);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
