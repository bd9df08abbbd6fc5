// The console check: its arguments, the key as typed, the progress display.
#include "app/check.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// A lone word that is not an option becomes the key, kept exactly as given, blanks and Cyrillic
// included. "--deep" sets deep_scan and "--no-processes" clears scan_processes, and either may
// come before or after the key. A repeated "--deep" is accepted. Options are matched
// case-sensitively, so "--DEEP" is refused like the unknown "--fast". No key, a second key or an
// unknown option gives no result.
TEST(ConsoleCheck, Arguments) {
  struct Case {
    std::vector<std::wstring> rest;
    bool valid;
    std::string key;
    bool deep;
    bool processes;
  };
  const Case kCases[] = {
      {{L"ABC"}, true, "ABC", false, true},
      {{L"--deep", L"k1", L"--no-processes"}, true, "k1", true, false},
      {{L"k1", L"--deep", L"--deep"}, true, "k1", true, true},
      {{L" ключ "}, true, " ключ ", false, true},
      {{}, false, "", false, true},
      {{L"--deep"}, false, "", false, true},
      {{L"k1", L"k2"}, false, "", false, true},
      {{L"k1", L"--fast"}, false, "", false, true},
      {{L"k1", L"--DEEP"}, false, "", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.rest));
    const auto args = parse_check_args(c.rest);
    // A case whose validity is wrong ends the whole test here, so the fields below are only
    // compared for cases where parsing succeeded as expected.
    ASSERT_EQ(args.has_value(), c.valid);
    if (!args) continue;
    EXPECT_EQ(args->key, c.key);
    EXPECT_EQ(args->deep_scan, c.deep);
    EXPECT_EQ(args->scan_processes, c.processes);
  }
}

// Blanks, tabs, CR and LF are cut from both ends and ASCII letters are upper-cased. Inner blanks
// stay, and Cyrillic is left as typed. Input made only of whitespace becomes an empty key.
TEST(ConsoleCheck, KeyIsTrimmedAndUpperCasedLikeTheWindowDoes) {
  struct Case {
    const char* typed;
    const char* key;
  };
  const Case kCases[] = {
      {"ab12cd", "AB12CD"}, {" \t ab-12\r\n", "AB-12"}, {"a b", "A B"}, {"ключ", "ключ"}, {" \r\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(normalize_typed_key(c.typed), c.key);
  }
}

TEST(ConsoleCheck, ProgressLineAndPhase) {
  // The bar has 24 cells and the percent sits right-aligned in three columns. For 55.9, 24 × 0.559
  // = 13.4 gives 13 filled cells, and the label is truncated to 55. A value of 250 is clamped to a
  // full bar at 100.
  EXPECT_EQ(format_progress_bar(0, "Сканирование..."), "[........................]   0% Сканирование...");
  EXPECT_EQ(format_progress_bar(55.9, "x"), "[#############...........]  55% x");
  EXPECT_EQ(format_progress_bar(100, "Сканирование завершено"), "[########################] 100% Сканирование завершено");
  EXPECT_EQ(format_progress_bar(250, ""), "[########################] 100% ");

  struct Case {
    const char* status;
    const char* phase;
  };
  // Only a trailing parenthesised count made of digits is removed. "(12a)" and an empty "()" are
  // kept as part of the phase.
  const Case kCases[] = {
      {"Сканирование файлов... (400)", "Сканирование файлов..."},
      {"Сканирование файлов... (120000)", "Сканирование файлов..."},
      {"Shellbag / JumpList / Recent...", "Shellbag / JumpList / Recent..."},
      {"USN Journal (JournalTrace)...", "USN Journal (JournalTrace)..."},
      {"Thing (12a)", "Thing (12a)"},
      {"Thing ()", "Thing ()"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(progress_phase_label(c.status), c.phase);
  }
  // Each control character (ESC, CR, LF, DEL) becomes one blank. The printable rest of an escape
  // sequence, "[2J", is kept.
  EXPECT_EQ(printable_text("a\x1b[2Jb\r\nc\x7f"), "a [2Jb  c ");
}

// The second and third reports share one phase with different counts, and the percent dips from
// 5.2 to 5.1.
std::vector<ScanProgress> reports() {
  return {{5, L"Сканирование файлов и JAR..."}, {5.2, L"Сканирование файлов... (400)"},
          {5.1, L"Сканирование файлов... (800)"}, {55, L"Файловая система проверена"},
          {72, L"Реестр Windows..."},           {100, L"Сканирование завершено"}};
}

// Without a terminal, a line is written only when the phase label changes, so the two file-count
// reports give a single line. That line shows the truncated percent of the first report of its
// phase.
TEST(ConsoleCheck, OneLinePerPhaseWhenNotATerminal) {
  std::string out;
  ConsoleProgress progress(false, [&out](std::string_view s) { out += s; });
  for (const auto& r : reports()) progress.report(r);
  progress.finish();
  EXPECT_EQ(out,
            "  5% Сканирование файлов и JAR...\n"
            "  5% Сканирование файлов...\n"
            " 55% Файловая система проверена\n"
            " 72% Реестр Windows...\n"
            "100% Сканирование завершено\n");
}

TEST(ConsoleCheck, RedrawnInPlaceOnATerminal) {
  std::string out;
  ConsoleProgress progress(true, [&out](std::string_view s) { out += s; });
  progress.report({40, L"Сканирование файлов... (1200)"});
  progress.report({38, L"Реестр"});  // a late report from the walk: the bar does not go back
  progress.finish();
  const std::string first = "[#########...............]  40% Сканирование файлов... (1200)";
  const std::string second = "[#########...............]  40% Реестр";
  // The shorter line is padded with blanks over the rest of the longer one.
  const size_t pad = 29 - 6;  // the two statuses in characters on screen
  // Each redraw starts with a carriage return, and finish() ends the line with a newline. The
  // padding counts characters on screen, not UTF-8 bytes.
  EXPECT_EQ(out, "\r" + first + "\r" + second + std::string(pad, ' ') + "\n");
}

}  // namespace
}  // namespace kestrel
