// Coverage entries: the status a Windows error gives, which reason a
// source keeps, and the JSON the submission and the --cli file carry.
#include "base/coverage.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrel {
namespace {

// Each case pairs a Windows error code, and any text the system gave for it, with the status and
// reason coverage_for_system_error must return. A known code maps to a fixed reason and ignores
// the system text, as the access-denied case shows. An unknown code gives failed, with a reason
// built from the code, followed by ": " and the system text only when that text is non-empty.
TEST(Coverage, SystemErrorsGiveTheirStatus) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::string system_text;
    CoverageStatus status;
    std::string reason;
  };
  const Case kCases[] = {
      // A standard user opening \\.\C: for the journal.
      {"access denied", 5, "Отказано в доступе", CoverageStatus::no_rights, "нет прав администратора"},
      {"privilege not held", 1314, "", CoverageStatus::no_rights, "нет прав администратора"},
      {"journal not active", 1179, "", CoverageStatus::not_available, "журнал изменений на диске выключен"},
      {"journal being deleted", 1178, "", CoverageStatus::not_available, "журнал изменений на диске удаляется"},
      {"invalid function (not NTFS)", 1, "", CoverageStatus::not_available,
       "не поддерживается файловой системой диска"},
      {"not supported", 50, "", CoverageStatus::not_available, "не поддерживается файловой системой диска"},
      {"path not found", 3, "", CoverageStatus::not_available, "нет на этой системе"},
      {"device not ready", 21, "", CoverageStatus::not_available, "диск не готов"},
      {"other, with the system's words", 31, "Устройство не работает", CoverageStatus::failed,
       "ошибка Windows 31: Устройство не работает"},
      {"other, without words", 87, "", CoverageStatus::failed, "ошибка Windows 87"},
  };
  for (const auto& c : kCases) {
    // All cases share one loop, so the case name tells which one failed.
    SCOPED_TRACE(c.name);
    const CoverageVerdict verdict = coverage_for_system_error(c.code, c.system_text);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

// mark replaces the status and reason only when the new status ranks worse than the current one.
// An equal status keeps the earlier reason. From these cases, partial ranks below not_available
// and no_rights, and not_available ranks below failed.
TEST(Coverage, KeepsTheFirstReasonOfTheWorstStatus) {
  struct Mark {
    CoverageStatus status;
    const char* reason;
  };
  struct Case {
    const char* name;
    std::vector<Mark> marks;
    CoverageStatus status;
    const char* reason;
  };
  const Case kCases[] = {
      {"none", {}, CoverageStatus::complete, ""},
      {"one", {{CoverageStatus::partial, "a"}}, CoverageStatus::partial, "a"},
      {"first of equals", {{CoverageStatus::partial, "a"}, {CoverageStatus::partial, "b"}}, CoverageStatus::partial,
       "a"},
      {"worse replaces", {{CoverageStatus::partial, "a"}, {CoverageStatus::no_rights, "b"}},
       CoverageStatus::no_rights, "b"},
      {"milder stays out", {{CoverageStatus::failed, "a"}, {CoverageStatus::not_available, "b"}},
       CoverageStatus::failed, "a"},
      {"not available over partial", {{CoverageStatus::partial, "a"}, {CoverageStatus::not_available, "b"}},
       CoverageStatus::not_available, "b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh SourceCoverage starts complete with an empty reason, as the "none" case checks.
    SourceCoverage coverage;
    for (const Mark& m : c.marks) coverage.mark(m.status, m.reason);
    EXPECT_EQ(coverage.status, c.status);
    EXPECT_EQ(coverage.reason, c.reason);
  }
}

// coverage_list_json writes one object per entry, in the list's order. counts keep the value given
// to set_count, and each add raises its count by one, so two adds give 2. span keeps the earliest
// value as from and the latest as to, and skips an empty one. paths holds at most
// kCoverageMaxPaths entries, taken from the first added.
TEST(Coverage, JsonHoldsWhatTheEntryHas) {
  SourceCoverage journal;
  journal.phase = "usn_journal";
  journal.mark(CoverageStatus::no_rights, "нет прав администратора");
  journal.ms = 3;
  journal.set_count("records", 0);

  SourceCoverage files;
  files.phase = "files";
  files.ms = 1200;
  files.set_count("files_walked", 120000);
  files.add("archives_unreadable");
  files.add("archives_unreadable");
  files.span("2026-12-13T22:49:00Z");
  files.span("2026-12-01T10:00:00Z");
  files.span("");
  // Sixty paths, each with a backslash, quotes and a newline, test two things at once: the
  // escaping, since the parser must read the first path back unchanged, and the cap on the number
  // of paths kept.
  for (int i = 0; i < 60; ++i) files.add_path("C:\\m\\\"bad\"\n" + std::to_string(i) + ".jar");
  files.mark(CoverageStatus::partial, "достигнут предел в 120000 файлов");

  const nlohmann::json list = nlohmann::json::parse(coverage_list_json({journal, files}));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // Comparing the whole object shows that an entry with no spans or paths writes no from, to or
  // paths member, and that a count set to zero is still written.
  EXPECT_EQ(list[0], nlohmann::json::parse(R"({"phase":"usn_journal","status":"no_rights",
      "reason":"нет прав администратора","ms":3,"counts":{"records":0}})"));
  const nlohmann::json& f = list[1];
  EXPECT_EQ(f["status"], "partial");
  EXPECT_EQ(f["reason"], "достигнут предел в 120000 файлов");
  EXPECT_EQ(f["ms"], 1200);
  EXPECT_EQ(f["counts"], nlohmann::json::parse(R"({"files_walked":120000,"archives_unreadable":2})"));
  EXPECT_EQ(f["from"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(f["to"], "2026-12-13T22:49:00Z");
  ASSERT_EQ(f["paths"].size(), kCoverageMaxPaths);
  EXPECT_EQ(f["paths"][0], "C:\\m\\\"bad\"\n0.jar");
  // An empty list gives exactly "[]".
  EXPECT_EQ(coverage_list_json({}), "[]");
}

}  // namespace
}  // namespace kestrel
