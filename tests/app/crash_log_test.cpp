// Crash-report formats.
#include "app/crash_log.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Codes outside the known table, zero included, are named UNKNOWN.
TEST(CrashReport, ExceptionNames) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case kCases[] = {
      {0xC0000005, "ACCESS_VIOLATION"}, {0xC00000FD, "STACK_OVERFLOW"},
      {0x80000003, "BREAKPOINT"},       {0xC0000094, "INT_DIVIDE_BY_ZERO"},
      {0xE06D7363, "UNKNOWN"},          {0, "UNKNOWN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(exception_name(c.code), c.name);
  }
}

// Stack frames are printed as 16-digit upper-case hex with a two-digit index, before the exception
// block. A write to a null address shows as sixteen zeros on the Access line.
TEST(CrashReport, AccessViolationOnWriteToZero) {
  platform::CrashInfo crash;
  crash.pid = 4242;
  crash.tid = 17;
  crash.has_exception = true;
  crash.code = 0xC0000005;
  crash.address = reinterpret_cast<const void*>(0x1234);
  crash.access = platform::FaultAccess::write;
  crash.access_address = nullptr;
  crash.frame_count = 2;
  crash.frames[0] = reinterpret_cast<const void*>(0xABC);
  crash.frames[1] = reinterpret_cast<const void*>(0xDEF);
  const std::string report =
      format_crash_report({2026, 1, 2, 3, 4, 5}, crash, "C:\\KestrelChecker.exe", "files");
  EXPECT_EQ(report,
            "=== KestrelChecker crash log ===\n"
            "Time: 2026-01-02 03:04:05\n"
            "PID: 4242  TID: 17\n"
            "Exe: C:\\KestrelChecker.exe\n"
            "Phase: files\n"
            "Stack (2 frames):\n"
            "  #00  0000000000000ABC\n"
            "  #01  0000000000000DEF\n"
            "Exception: ACCESS_VIOLATION (0xC0000005)\n"
            "Address: 0000000000001234\n"
            "Access: write at 0000000000000000\n");
}

// A default CrashInfo with an empty phase gives no Phase or Exception line, but the stack header
// still appears with 0 frames. A divide error with the default access value gives no Access line.
TEST(CrashReport, NoPhaseNoExceptionNoAccessLine) {
  platform::CrashInfo crash;
  const std::string report = format_crash_report({2026, 1, 2, 3, 4, 5}, crash, "x", "");
  EXPECT_EQ(report.find("Phase:"), std::string::npos);
  EXPECT_EQ(report.find("Exception:"), std::string::npos);
  EXPECT_NE(report.find("Stack (0 frames):\n"), std::string::npos);

  crash.has_exception = true;
  crash.code = 0xC0000094;
  const std::string divide = format_crash_report({2026, 1, 2, 3, 4, 5}, crash, "x", "");
  EXPECT_NE(divide.find("Exception: INT_DIVIDE_BY_ZERO (0xC0000094)\n"), std::string::npos);
  EXPECT_EQ(divide.find("Access:"), std::string::npos);
}

// The file name carries the timestamp as yyyymmdd_hhmmss. The box text names activity.log in the
// directory given as the second argument. A 600-character path still keeps the box text within 511
// characters.
TEST(CrashReport, FileNameAndBoxText) {
  EXPECT_EQ(crash_file_name({2026, 3, 4, 5, 6, 7}), "crash_20260304_050607.log");
  const std::wstring box = crash_box_text(L"L\\crash_latest.log", L"L");
  EXPECT_EQ(box,
            L"KestrelChecker завершился с ошибкой.\n\nЛог сбоя:\nL\\crash_latest.log\n\n"
            L"Журнал скана:\nL\\activity.log\n\nОтправьте crash_latest.log разработчику.");
  EXPECT_LE(crash_box_text(std::wstring(600, L'x'), L"y").size(), 511u);
}

}  // namespace
}  // namespace kestrel
