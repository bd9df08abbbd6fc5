// The program's matcher against the plain, rule-by-rule form of the same
// rules (tests/support/reference_matcher.cpp), on generated evidence: file
// names, texts, JAR blobs and entry lists built from the catalogue's own
// markers cut, joined, case-mixed and surrounded by separators, slashes,
// JSON "id" members and non-ASCII bytes. Any difference in the result, its
// order or its match types is a fault in the fast matcher.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detect/matcher.h"
#include "detect/multi_pattern.h"
#include "support/reference_matcher.h"

namespace kestrel {
namespace {

// Bytes outside 0x20..0x7e are written as \x plus two lower-case hex digits, so a newline becomes
// "\x0a". This lets failure messages show control and non-ASCII bytes readably.
std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Evidence made of the catalogue's own vocabulary, with a fixed seed.
class EvidenceGenerator {
 public:
  // Every file name, keyword, JAR marker, mod id and name of every signature joins one vocabulary,
  // with duplicates kept. Mod ids are also kept apart, for "id" members. The fixed seed makes the
  // corpus the same on every run.
  explicit EvidenceGenerator(const std::vector<CheatSignature>& table, unsigned seed) : rng_(seed) {
    for (const CheatSignature& s : table) {
      for (const auto* list : {&s.file_names, &s.keywords, &s.jar_markers, &s.mod_ids}) {
        vocabulary_.insert(vocabulary_.end(), list->begin(), list->end());
      }
      vocabulary_.push_back(s.name);
      mod_ids_.insert(mod_ids_.end(), s.mod_ids.begin(), s.mod_ids.end());
    }
  }

  // Builds one to four pieces, then a 50% chance of an extension, which may be ".JAR" or empty.
  // Letter-case mixing is applied last, to the extension too.
  std::string name() {
    std::string out;
    const int pieces = between(1, 4);
    for (int i = 0; i < pieces; ++i) out += piece();
    if (chance(50)) out += pick<std::string>({".jar", ".exe", ".zip", ".dll", ".JAR", ".txt", ".bat", ""});
    return mix_case(out);
  }

  // The piece count may be zero, so an empty text is possible. Each piece has a 30% chance of
  // being followed by a separator.
  std::string text(int max_pieces) {
    std::string out;
    const int pieces = between(0, max_pieces);
    for (int i = 0; i < pieces; ++i) {
      out += piece();
      if (chance(30)) out += pick<std::string>({" ", "\n", ", ", "\t", "=", ""});
    }
    return mix_case(out);
  }

  // Appends texts until the size is reached, then cuts to exactly size bytes. The cut may split a
  // marker or a multi-byte sequence at the end.
  std::string text_of_size(size_t size) {
    std::string out;
    while (out.size() < size) out += text(50) + "\n";
    out.resize(size);
    return out;
  }

  // Mod metadata: a few pieces around an "id" member naming a mod id.
  std::string mod_metadata() {
    // The mod id is inserted as the catalogue spells it, without case mixing, in the no-space and
    // one-space forms of the "id" member.
    return "{" + text(3) + pick<std::string>({"\"id\":\"", "\"id\": \""}) + any(mod_ids_) + "\", " + text(3) + "}";
  }

  // Makes one to twenty entries, each of one to five pieces joined by '/', with an optional
  // extension. Letter case is mixed per entry.
  std::vector<std::string> entry_names() {
    std::vector<std::string> out;
    const int n = between(1, 20);
    for (int i = 0; i < n; ++i) {
      std::string e;
      const int parts = between(1, 5);
      for (int p = 0; p < parts; ++p) {
        if (p > 0) e += '/';
        e += piece();
      }
      if (chance(50)) e += pick<std::string>({".class", ".json", ".png", ".frag", ""});
      out.push_back(mix_case(e));
    }
    return out;
  }

 private:
  // Both bounds are inclusive, as std::uniform_int_distribution defines them.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // True when the draw from 0..99 is below percent, so chance(30) covers 30 of the 100 values.
  bool chance(int percent) { return between(0, 99) < percent; }
  template <typename T>
  T pick(std::initializer_list<T> items) {
    return *(items.begin() + between(0, static_cast<int>(items.size()) - 1));
  }
  const std::string& any(const std::vector<std::string>& items) {
    return items[static_cast<size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

  // One to eight random lower-case letters, for words unrelated to the catalogue.
  std::string word() {
    std::string w;
    const int n = between(1, 8);
    for (int i = 0; i < n; ++i) w += static_cast<char>('a' + between(0, 25));
    return w;
  }

  // A marker as it might appear: whole, cut, or with its separators swapped.
  std::string marker() {
    // how has ten values. 0 drops up to half the marker's front, and 1 keeps a proper prefix (for
    // example, "kill-aura" may become "kill-a"). 2 swaps each separator for one of five, '/'
    // included, and 3 inserts a separator after each byte with a 20% chance. The other six values
    // leave the marker whole.
    std::string m = any(vocabulary_);
    const int how = between(0, 9);
    if (how == 0 && m.size() > 2) {
      m = m.substr(static_cast<size_t>(between(0, static_cast<int>(m.size()) / 2)));
    } else if (how == 1 && m.size() > 2) {
      m = m.substr(0, static_cast<size_t>(between(1, static_cast<int>(m.size()) - 1)));
    } else if (how == 2) {
      for (char& c : m) {
        if (c == ' ' || c == '-' || c == '.' || c == '_') c = pick<char>({' ', '-', '.', '_', '/'});
      }
    } else if (how == 3) {
      std::string spread;
      for (const char c : m) {
        spread += c;
        if (chance(20)) spread += pick<char>({' ', '-', '.', '_'});
      }
      m = spread;
    }
    return m;
  }

  std::string piece() {
    // Of 20 values, 11 give a marker and two give a run of one or two of the same separator. One
    // each gives a path fragment, an "id" member, digits, non-ASCII bytes (lone bytes included),
    // or the xray, capilist and impact spellings used by the file-name special cases. Two give
    // random words.
    switch (between(0, 19)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: return marker();
      case 7: case 8: return std::string(static_cast<size_t>(between(1, 2)), pick<char>({' ', '-', '.', '_'}));
      case 9: return pick<std::string>({"/", "\\", "/integration/", "/module", "/modules/", "/aimassist", "/aim_assist",
                                        "meteordevelopment/meteor", "/Integration/"});
      case 10: {
        // The id is a catalogue mod id 80% of the time. The quoting varies, including two spaces,
        // "ID", a stray letter and a missing closing quote.
        const std::string id = chance(80) ? any(mod_ids_) : word();
        return pick<std::string>({"\"id\":\"", "\"id\": \"", "\"id\":  \"", "\"ID\": \"", "id:"}) + id +
               pick<std::string>({"\"", "\"", "x\"", ""});
      }
      case 11: case 12: return word();
      case 13: return pick<std::string>({"\xd0\xaf", "\xc3\xa9", "\xff", "\xd0", "\x80", "\xe2\x80\x94"});
      case 14: return std::to_string(between(0, 9999));
      case 15: return pick<std::string>({"[capilist]", "[CapiList]", "xray", "ultimate", "impactclient", "impact-client",
                                         "client.jar", "x-ray", "XRAY_ULTIMATE"});
      default: return marker();
    }
  }

  std::string mix_case(std::string s) {
    // Half of the draws leave the text unchanged, one quarter upper-cases every ASCII letter, and
    // one quarter upper-cases each letter with a 30% chance. Bytes above 127 are never touched.
    const int how = between(0, 3);
    for (char& c : s) {
      if (how == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (how == 2 && c >= 'a' && c <= 'z' && chance(30)) c = static_cast<char>(c - 32);
    }
    return s;
  }

  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
  std::vector<std::string> mod_ids_;
};

// table_ is declared first, so it is set before fast_, reference_ and gen_, which all read it.
// Each test gets a new fixture, so its generator starts again from the same seed.
class MatcherEquivalence : public ::testing::Test {
 protected:
  const std::vector<CheatSignature>& table_ = embedded_signatures();
  SignatureMatcher fast_{table_};
  test::ReferenceMatcher reference_{table_};
  EvidenceGenerator gen_{table_, 20240611u};
};

// ASSERT stops at the first difference, and the message shows the name with printable.
TEST_F(MatcherEquivalence, FileNames) {
  int matched = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = gen_.name();
    const MatchList expected = reference_.match_file_name(name);
    ASSERT_EQ(fast_.match_file_name(name), expected) << printable(name);
    matched += expected.empty() ? 0 : 1;
  }
  // The corpus must exercise the rules, not only miss.
  EXPECT_GT(matched, 1200);
}

TEST_F(MatcherEquivalence, Texts) {
  int matched = 0;
  for (int i = 0; i < 400; ++i) {
    // Every fourth item is a file name. The others are texts of up to 300 pieces when i is a
    // multiple of 3, and up to 20 otherwise; for example, i = 3 gives text(300) and i = 1 gives
    // text(20).
    const std::string text = i % 4 == 0 ? gen_.name() : gen_.text(i % 3 == 0 ? 300 : 20);
    const MatchList expected = reference_.match_text(text);
    ASSERT_EQ(fast_.match_text(text), expected) << printable(text);
    matched += expected.empty() ? 0 : 1;
  }
  EXPECT_GT(matched, 200);
  // A single text of 512 * 1024 = 524288 bytes.
  const std::string large = gen_.text_of_size(512 * 1024);
  EXPECT_EQ(fast_.match_text(large), reference_.match_text(large));
}

TEST_F(MatcherEquivalence, JarBlobs) {
  int mod_ids = 0;
  for (int i = 0; i < 400; ++i) {
    // Even iterations use metadata with an "id" member, so Mod ID matches are likely; at least 11
    // are required.
    const std::string blob = i % 2 == 0 ? gen_.mod_metadata() : gen_.text(i % 3 == 0 ? 300 : 20);
    const MatchList expected = reference_.match_jar_blob(blob);
    ASSERT_EQ(fast_.match_jar_blob(blob), expected) << printable(blob);
    for (const SignatureMatch& m : expected) mod_ids += m.match_type == "Mod ID" ? 1 : 0;
  }
  EXPECT_GT(mod_ids, 10);
  // Both sides of the size above which the normalised text is not searched.
  for (const size_t size : {size_t{524288}, size_t{524289}}) {
    SCOPED_TRACE(size);
    const std::string blob = gen_.text_of_size(size);
    EXPECT_EQ(fast_.match_jar_blob(blob), reference_.match_jar_blob(blob));
  }
}

TEST_F(MatcherEquivalence, JarEntryLists) {
  int matched = 0;
  for (int i = 0; i < 120; ++i) {
    const std::vector<std::string> entries = gen_.entry_names();
    const MatchList expected = reference_.match_jar_entries(entries);
    std::string shown;
    // Lists one entry per line in the failure message.
    for (const std::string& e : entries) shown += printable(e) + "\n";
    ASSERT_EQ(fast_.match_jar_entries(entries), expected) << shown;
    matched += expected.empty() ? 0 : 1;
  }
  EXPECT_GT(matched, 60);
}

TEST_F(MatcherEquivalence, ConcurrentCallers) {
  std::vector<std::string> names;
  std::vector<MatchList> expected;
  // Expected results come from the reference matcher on one thread, before any thread starts.
  for (int i = 0; i < 500; ++i) {
    names.push_back(gen_.name() + " " + gen_.text(5));
    expected.push_back(reference_.match_text(names.back()));
  }
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  // Each thread counts failures in its own slot, so no counter is shared. The threads are joined
  // before the counts are compared.
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const SignatureMatcher own;  // the shared index of the embedded catalogue
      for (size_t i = 0; i < names.size(); ++i) {
        // Even indices use the thread's own matcher and odd ones use the shared fast_. Every
        // thread therefore calls both while the other threads do the same.
        const SignatureMatcher& m = (i % 2 == 0) ? own : fast_;
        if (m.match_text(names[i]) != expected[i]) ++failures[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The automaton alone: first occurrences in both views, one at a time and
// together, against std::string::find.
TEST(MultiPatternSearch, FirstOccurrencesAgreeWithFind) {
  std::mt19937 rng(7);
  const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Patterns use separators and two bytes above 127. The texts add capitals, 'z' and '/', which no
  // pattern contains.
  const std::string alphabet = "abc-._ \xd0\xaf";
  const std::string text_alphabet = alphabet + "ABz/";
  for (int round = 0; round < 50; ++round) {
    MultiPattern automaton;
    std::vector<std::string> patterns;
    std::vector<PatternId> ids;
    // Forty patterns of one to five bytes each; the same string may be added more than once.
    for (int i = 0; i < 40; ++i) {
      std::string p;
      const int len = between(1, 5);
      for (int k = 0; k < len; ++k) p += alphabet[static_cast<size_t>(between(0, static_cast<int>(alphabet.size()) - 1))];
      patterns.push_back(p);
      ids.push_back(automaton.add(p));
    }
    // build runs once, after all adds and before any scan.
    automaton.build();
    // hits is reused for every text and both views, so each scan must clear earlier results or
    // stale positions would fail the comparison.
    FirstHits hits;
    for (int t = 0; t < 40; ++t) {
      std::string text;
      const int len = between(0, 200);
      for (int k = 0; k < len; ++k) {
        text += text_alphabet[static_cast<size_t>(between(0, static_cast<int>(text_alphabet.size()) - 1))];
      }
      // ASCII-only lower-casing gives the text the folded view should search.
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // Positions in the normalized view are offsets into normalize_token's output, not into the
      // original text.
      const std::string norm = normalize_token(text);
      FirstHits both_folded;
      FirstHits both_normalized;
      // One pass fills both views and returns the normalised length.
      EXPECT_EQ(automaton.scan_both(text, both_folded, both_normalized), norm.size());
      for (const auto view : {MultiPattern::View::folded, MultiPattern::View::normalized}) {
        const std::string& seen = view == MultiPattern::View::folded ? lower : norm;
        const FirstHits& both = view == MultiPattern::View::folded ? both_folded : both_normalized;
        EXPECT_EQ(automaton.scan(text, view, hits), seen.size());
        // For every id, the single-pass results must equal the single-view scan.
        for (const PatternId id : ids) ASSERT_EQ(both.find(id), hits.find(id));
        for (size_t i = 0; i < patterns.size(); ++i) {
          // std::string::npos is mapped to FirstHits::npos before comparing.
          const size_t expected = seen.find(patterns[i]);
          ASSERT_EQ(hits.find(ids[i]), expected == std::string::npos ? FirstHits::npos : expected)
              << printable(text) << " / " << printable(patterns[i]);
        }
        // Every distinct pattern found is listed once.
        std::set<std::string> distinct;
        for (const std::string& p : patterns) {
          if (seen.find(p) != std::string::npos) distinct.insert(p);
        }
        // found() lists each matching pattern string once, even when that string was added twice.
        EXPECT_EQ(hits.found().size(), distinct.size());
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
