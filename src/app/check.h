// The check without the window: consume the access key at the panel, scan
// with a progress bar on standard error, submit the result under the key.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

struct CheckArgs {
  std::string key;  // as typed; normalised before use
  bool deep_scan = false;
  bool scan_processes = true;
};

// Exit codes of the console check.
inline constexpr int kCheckSubmitted = 0;
inline constexpr int kCheckUsage = 2;
inline constexpr int kCheckKeyRefused = 4;
inline constexpr int kCheckPanelUnreachable = 5;
inline constexpr int kCheckSubmitFailed = 6;
inline constexpr int kCheckScanFailed = 7;

inline constexpr const char* kVerdictText = "Модератору пришли результаты. Дождитесь вердикта";

// The arguments after "--check": one key and the switches --deep and
// --no-processes in any order. None for anything else.
std::optional<CheckArgs> parse_check_args(const std::vector<std::wstring>& rest);

// The key as the window takes it: blanks, tabs and line breaks removed at
// both ends, ASCII letters upper-cased.
std::string normalize_typed_key(const std::string& typed);

// Runs the whole check; returns the exit code.
int run_console_check(const CheckArgs& args);

// The progress display: on a terminal one line redrawn in place, otherwise
// one line for each phase. Safe to call from the file walk's threads.
class ConsoleProgress {
 public:
  using Writer = std::function<void(std::string_view)>;
  ConsoleProgress(bool terminal, Writer write) : terminal_(terminal), write_(std::move(write)) {}
  void report(const ScanProgress& progress);
  // Ends the redrawn line.
  void finish();

 private:
  std::mutex mutex_;
  bool terminal_;
  Writer write_;
  double shown_percent_ = 0;
  size_t drawn_width_ = 0;
  bool drawn_ = false;
  std::string last_phase_;
};

// "[#####...]  45% status": the terminal line.
std::string format_progress_bar(double percent, const std::string& status);
// The status without the file walk's running count ("Сканирование файлов...
// (400)" is the phase "Сканирование файлов...").
std::string progress_phase_label(const std::string& status);
// Text from the panel made safe for a terminal: control characters become
// spaces.
std::string printable_text(const std::string& text);

}  // namespace kestrel
