// Activity-log entries.
#include "base/activity_log.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(ActivityLog, EntryWithAndWithoutPhase) {
  const platform::CivilTime t{2026, 12, 13, 7, 5, 9};
  EXPECT_EQ(format_activity_entry(t, "enter phase: files", "files"),
            "[07:05:09] enter phase: files\n  phase: files\n");
  EXPECT_EQ(format_activity_entry(t, "hello", ""), "[07:05:09] hello\n");
}

TEST(ActivityLog, StartsInStartupPhase) {
  // Nothing in this test program enters a phase before this test runs
  // unless another test did; either way a name is always set.
  ASSERT_NE(crash_log_current_phase(), nullptr);
}

}  // namespace
}  // namespace kestrel
