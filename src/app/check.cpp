// The console check.
#include "app/check.h"

#include <algorithm>

#include "app/check_flow.h"
#include "app/settings.h"
#include "base/activity_log.h"
#include "base/text.h"
#include "client/panel_client.h"
#include "platform/console.h"

namespace kestrel {
namespace {

// The bar has 24 cells; at 50% it shows 12 '#' followed by 12 '.'.
constexpr int kBarWidth = 24;

// Characters on screen: UTF-8 bytes that do not continue a sequence.
size_t display_width(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int whole_percent(double percent) {
  // NaN and negative values both fail this test and show as 0. Values at or above 100 clamp to
  // 100, and anything else truncates (45.9 becomes 45).
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

std::string percent_text(double percent) {
  std::string text = std::to_string(whole_percent(percent)) + "%";
  // Right-aligns the text to four characters: "5%" becomes "  5%" and "100%" stays as it is. The
  // min keeps the subtraction from wrapping.
  return std::string(4 - std::min<size_t>(4, text.size()), ' ') + text;
}

void say(const std::string& line) { platform::write_stderr(line + "\n"); }

}  // namespace

// Switches may come before or after the key and may repeat. The first other argument is the key; a
// second one, or any unknown "--" option, rejects the whole line. Without a key there is no
// result.
std::optional<CheckArgs> parse_check_args(const std::vector<std::wstring>& rest) {
  CheckArgs args;
  bool have_key = false;
  for (const std::wstring& arg : rest) {
    if (arg == L"--deep") {
      args.deep_scan = true;
    } else if (arg == L"--no-processes") {
      args.scan_processes = false;
    } else if (arg.starts_with(L"--") || have_key) {
      return std::nullopt;
    } else {
      args.key = wide_to_utf8(arg);
      have_key = true;
    }
  }
  if (!have_key) return std::nullopt;
  return args;
}

// Only ASCII letters change case and UTF-8 bytes are left untouched. An all-blank input becomes
// empty, which run_console_check treats as a usage error.
std::string normalize_typed_key(const std::string& typed) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t start = 0;
  size_t end = typed.size();
  while (start < end && blank(typed[start])) ++start;
  while (end > start && blank(typed[end - 1])) --end;
  std::string key = typed.substr(start, end - start);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::string format_progress_bar(double percent, const std::string& status) {
  // Integer division rounds down: 45% gives 45*24/100 = 10 filled cells.
  const int filled = whole_percent(percent) * kBarWidth / 100;
  std::string line = "[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarWidth - filled), '.');
  line += "] " + percent_text(percent) + " " + status;
  return line;
}

std::string progress_phase_label(const std::string& status) {
  // The shortest count suffix, " (1)", is 4 characters long.
  if (status.size() >= 4 && status.back() == ')') {
    const size_t open = status.rfind(" (");
    // Requires at least one character between "(" and ")", and all of them must be digits. "Шаг
    // (x)" is returned unchanged.
    if (open != std::string::npos && open + 2 < status.size() - 1 &&
        std::all_of(status.begin() + static_cast<std::ptrdiff_t>(open + 2), status.end() - 1,
                    [](char c) { return c >= '0' && c <= '9'; })) {
      return status.substr(0, open);
    }
  }
  return status;
}

std::string printable_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Replaces C0 controls, including CR, LF and tab, and DEL with spaces, so panel text cannot
    // move the cursor or break the redrawn line. Bytes from 0x80 up are kept, so UTF-8 text
    // survives.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

void ConsoleProgress::report(const ScanProgress& progress) {
  // The conversion runs before the lock so the critical section stays short.
  const std::string status = printable_text(wide_to_utf8(progress.status));
  std::lock_guard<std::mutex> lock(mutex_);
  // Reports from the walk's threads may arrive out of order; the bar never
  // goes back.
  shown_percent_ = std::max(shown_percent_, progress.percent);
  if (terminal_) {
    const std::string line = format_progress_bar(shown_percent_, status);
    const size_t width = display_width(line);
    std::string out = "\r" + line;
    // "\r" only moves back to the start of the line, so a shorter line is padded with spaces. For
    // example, a 40-character line followed by a 35-character one gets 5 spaces.
    if (width < drawn_width_) out.append(drawn_width_ - width, ' ');
    write_(out);
    drawn_width_ = width;
    drawn_ = true;
    return;
  }
  const std::string phase = progress_phase_label(status);
  // Reports whose only change is the running count are dropped, so a piped log gets one line for
  // each phase.
  if (phase == last_phase_) return;
  last_phase_ = phase;
  write_(percent_text(shown_percent_) + " " + phase + "\n");
}

void ConsoleProgress::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call writes nothing because drawn_ is already false. shown_percent_ and last_phase_
  // are not reset.
  if (terminal_ && drawn_) write_("\n");
  drawn_ = false;
  drawn_width_ = 0;
}

int run_console_check(const CheckArgs& args) {
  const std::string key = normalize_typed_key(args.key);
  if (key.empty()) {
    say(kMsgEnterKey);
    // A key that normalises to nothing exits with code 2 before any panel request or log line.
    return kCheckUsage;
  }
  crash_log_phase("console_check");
  crash_log_write("console check started");
  const AppSettings settings = load_settings();

  say("Проверка ключа доступа...");
  CheckRequest request;
  request.api_url = settings.api_url;
  request.key = key;
  request.deep_scan = args.deep_scan;
  request.scan_processes = args.scan_processes;
  ConsoleProgress progress(platform::stderr_is_terminal(), platform::write_stderr);
  // A separate display is used for the upload because shown_percent_ never decreases. The scan's
  // 100% would otherwise pin the upload bar at full.
  ConsoleProgress upload(platform::stderr_is_terminal(), platform::write_stderr);
  CheckCallbacks callbacks;
  callbacks.upload_progress = [&upload](std::size_t sent, std::size_t total) {
    // A total of 0 is ignored, which avoids dividing by zero.
    if (total > 0) upload.report(ScanProgress{100.0 * static_cast<double>(sent) / static_cast<double>(total),
                                              L"Отправка результата"});
  };
  callbacks.progress = [&progress](const ScanProgress& p) { progress.report(p); };
  callbacks.proceed = [&progress](CheckStep step) {
    switch (step) {
      case CheckStep::key_accepted: say("Ключ принят. Сканирование..."); break;
      case CheckStep::scan_finished:
        // Ends the scan bar so the next message starts on its own line.
        progress.finish();
        crash_log_write("console check scan finished ok");
        break;
      case CheckStep::submitting: say("Отправка результата на панель..."); break;
      case CheckStep::resending:
        say("Отчёт по этому ключу ещё не доставлен: повторная отправка без нового сканирования...");
        break;
    }
    // The console never abandons the check, so every step goes on.
    return true;
  };

  const CheckOutcome outcome = run_check_flow(request, callbacks);
  // Runs for every outcome, so an interrupted upload bar still gets its line ended.
  upload.finish();
  switch (outcome.status) {
    case CheckStatus::key_refused:
    case CheckStatus::panel_unreachable:
      say("Ключ доступа: " + printable_text(outcome.message));
      return outcome.status == CheckStatus::panel_unreachable ? kCheckPanelUnreachable : kCheckKeyRefused;
    case CheckStatus::scan_failed:
      // scan_finished was never reached, so the scan bar may still be mid-line.
      progress.finish();
      say("Ошибка сканирования: " + printable_text(outcome.message));
      return kCheckScanFailed;
    case CheckStatus::submit_failed:
      say("Отправка результата: " + printable_text(outcome.message));
      say(std::string(kMsgDeliveryFailed) +
          (outcome.kept ? ". Отчёт сохранён: запустите проверку с тем же ключом ещё раз, чтобы отправить его."
                        : ". Отчёт не удалось сохранить на диске."));
      return kCheckSubmitFailed;
    case CheckStatus::not_submitted:
    case CheckStatus::abandoned:
      say("Отправка результата: " + printable_text(outcome.message));
      // abandoned cannot come from this proceed callback. not_submitted occurs when the settings
      // give no panel address.
      return kCheckSubmitFailed;
    case CheckStatus::submitted: break;
  }
  // The verdict is the only text written to standard output; every message and bar goes to
  // standard error.
  platform::write_stdout(std::string(kVerdictText) + "\n");
  return kCheckSubmitted;
}

}  // namespace kestrel
