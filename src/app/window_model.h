// What the player window decides without touching a window: the accent
// colour from the settings, the refresh throttles, the hand-over of progress
// reports from the scan's threads to the window thread, the counters and the
// geometry the panels draw. The window code (gui/) calls these; they are
// tested natively.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/finding.h"

namespace kestrel {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

struct AccentColors {
  Rgb accent;
  Rgb accent_dark;
  bool operator==(const AccentColors&) const = default;
};

inline constexpr AccentColors kBuiltInAccent{{124, 58, 237}, {109, 40, 217}};

// The window's accent from the settings' accent_color: "#RRGGBB" (at least
// seven characters, a leading "#"; a character that is not a hex digit
// counts as 0) gives the accent and, for the dark accent, each component
// times 0.85, truncated. Anything else keeps the built-in pair.
AccentColors accent_from_setting(const std::string& setting);

// Refresh intervals of the window, in milliseconds.
inline constexpr std::uint32_t kProgressRefreshMs = 200;
inline constexpr std::uint32_t kStatsRefreshMs = 400;
inline constexpr std::uint32_t kRefreshTimerMs = 80;

// True when at least `interval` ms passed from `last` to `now`; tick counts
// wrap at 32 bits, so the difference is taken modulo 2^32.
bool interval_elapsed(std::uint32_t now, std::uint32_t last, std::uint32_t interval);

// The progress a scan reports, waiting for the window thread. The scan
// thread and the file walk's workers store reports; the window shows the
// latest one. At most one "progress pending" message is queued at a time.
struct PendingProgress {
  std::atomic<bool> progress_posted{false};  // a progress message is queued
  std::mutex progress_mutex;                 // guards the three fields below
  double pending_percent = -1;               // -1: nothing reported yet
  std::wstring pending_status;
  bool status_pending = false;
  std::uint32_t last_progress_tick = 0;  // window thread only
};

// Worker side: stores the report (the latest overwrites older unshown
// ones). True when the caller must post the progress message: none was
// queued and this call has claimed the slot.
bool store_progress(PendingProgress& p, double percent, const std::wstring& status);

// Window side, when the progress message arrives: the slot is free again.
void progress_message_received(PendingProgress& p);

// Window side: replaces the pending report (a scan starting, the final
// screen) without posting anything.
void set_pending_progress(PendingProgress& p, double percent, const std::wstring& status);

// Window side: the percentage to draw now, if one was reported and the last
// redraw is at least 200 ms old (the tick is then stored).
std::optional<double> take_progress_to_show(PendingProgress& p, std::uint32_t now);

// Window side: the status text not shown yet, once.
std::optional<std::wstring> take_pending_status(PendingProgress& p);

// The five counters of the window.
struct LevelCounts {
  std::int32_t total = 0;
  std::int32_t critical = 0;
  std::int32_t high = 0;
  std::int32_t medium = 0;
  std::int32_t low = 0;
  bool operator==(const LevelCounts&) const = default;
};

// Counts by level; a level outside the four counts only in the total.
LevelCounts count_by_level(const std::vector<ScanHit>& hits);

// Width in pixels of the progress fill on a bar `width` wide; the fill is
// drawn only when wider than kMinProgressFill.
int progress_fill_width(int width, double percent);
inline constexpr int kMinProgressFill = 4;

// Width of one of the five counter cards on a panel `width` wide (8 pixels
// between cards).
int stats_card_width(int width);

// "37%": the percentage truncated to an integer.
std::wstring percent_label_text(double percent);

}  // namespace kestrel
