// The player window's decisions that need no window.
#include "app/window_model.h"

#include <string>

#include "base/text.h"

namespace kestrel {
namespace {

// Two hex digits at `at` and `at + 1` make one byte: "7C" gives 7*16+12 = 124.
std::uint8_t hex_pair(const std::string& text, size_t at) {
  return static_cast<std::uint8_t>(hex_digit_value(text[at]) * 16 + hex_digit_value(text[at + 1]));
}

// Truncates toward zero: 237 * 0.85 = 201.45 gives 201.
std::uint8_t darken(std::uint8_t component) { return static_cast<std::uint8_t>(component * 0.85); }

}  // namespace

AccentColors accent_from_setting(const std::string& setting) {
  // Only characters 1 to 6 are read, so "#7C3AED80" gives the same colour as "#7C3AED" and the
  // rest is ignored.
  if (setting.size() < 7 || setting[0] != '#') return kBuiltInAccent;
  const Rgb accent{hex_pair(setting, 1), hex_pair(setting, 3), hex_pair(setting, 5)};
  return {accent, {darken(accent.r), darken(accent.g), darken(accent.b)}};
}

bool interval_elapsed(std::uint32_t now, std::uint32_t last, std::uint32_t interval) {
  // The unsigned subtraction wraps: with last = 4294967040 and now = 100 the difference is 356, so
  // a 200 ms interval counts as elapsed across the rollover.
  return static_cast<std::uint32_t>(now - last) >= interval;
}

bool store_progress(PendingProgress& p, double percent, const std::wstring& status) {
  {
    std::lock_guard<std::mutex> lock(p.progress_mutex);
    p.pending_percent = percent;
    p.pending_status = status;
    p.status_pending = true;
  }
  bool expected = false;
  // Only the caller that flips the flag from false to true gets true; until
  // progress_message_received clears it, every other report just overwrites the fields.
  return p.progress_posted.compare_exchange_strong(expected, true);
}

void progress_message_received(PendingProgress& p) { p.progress_posted.store(false); }

void set_pending_progress(PendingProgress& p, double percent, const std::wstring& status) {
  std::lock_guard<std::mutex> lock(p.progress_mutex);
  p.pending_percent = percent;
  p.pending_status = status;
  p.status_pending = true;
}

std::optional<double> take_progress_to_show(PendingProgress& p, std::uint32_t now) {
  double percent = 0;
  {
    std::lock_guard<std::mutex> lock(p.progress_mutex);
    percent = p.pending_percent;
  }
  if (percent < 0) return std::nullopt;
  if (!interval_elapsed(now, p.last_progress_tick, kProgressRefreshMs)) return std::nullopt;
  // The tick moves only when a percentage is returned, so calls that return nothing do not push
  // the next redraw back.
  p.last_progress_tick = now;
  return percent;
}

std::optional<std::wstring> take_pending_status(PendingProgress& p) {
  std::lock_guard<std::mutex> lock(p.progress_mutex);
  if (!p.status_pending) return std::nullopt;
  p.status_pending = false;
  return p.pending_status;
}

LevelCounts count_by_level(const std::vector<ScanHit>& hits) {
  LevelCounts counts;
  counts.total = static_cast<std::int32_t>(hits.size());
  for (const ScanHit& hit : hits) {
    switch (hit.level) {
      case ThreatLevel::critical: ++counts.critical; break;
      case ThreatLevel::high: ++counts.high; break;
      case ThreatLevel::medium: ++counts.medium; break;
      case ThreatLevel::low: ++counts.low; break;
    }
  }
  return counts;
}

// A 300-pixel bar at 37.5 percent fills 112 pixels (112.5 truncated).
int progress_fill_width(int width, double percent) { return static_cast<int>(width * percent / 100); }

// The 32 pixels are the four 8-pixel gaps between five cards: a 532-pixel panel gives 100-pixel
// cards.
int stats_card_width(int width) { return (width - 32) / 5; }

std::wstring percent_label_text(double percent) { return std::to_wstring(static_cast<int>(percent)) + L"%"; }

}  // namespace kestrel
