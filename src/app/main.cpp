// Entry point: picks the run mode from the first argument.
//
//   (none, or anything unrecognised)  the player window
//   --web [port]                      the moderator's panel
//   --cli <out.json>                  a windowless deep scan
//   --check KEY [--deep] [--no-processes]
//                                     the player's check without the window
#include <string>
#include <vector>

#include "app/check.h"
#include "app/cli.h"
#include "app/crash_log.h"
#include "base/text.h"
#ifdef _WIN32
#include "gui/gui.h"
#endif
#include "panel/panel.h"
#include "platform/console.h"

namespace kestrel {
namespace {

int run_window_mode() {
#ifdef _WIN32
  platform::release_console_if_sole_user();
  return run_gui_app();
#else
  platform::write_stderr("The player window belongs to the Windows build (KestrelChecker.exe).\n"
                         "Use --cli <out.json> for a scan here.\n");
  return 2;
#endif
}

void print_usage() {
#ifdef _WIN32
  platform::write_stderr(
      "Usage: KestrelChecker.exe --cli <out.json>\n"
      "       KestrelChecker.exe --check KEY [--deep] [--no-processes]\n");
#else
  platform::write_stderr(
      "Usage: kestrelchecker --cli <out.json>\n"
      "       kestrelchecker --check KEY [--deep] [--no-processes]\n");
#endif
}

void print_web_usage() {
#ifdef _WIN32
  platform::write_stderr("Usage: KestrelChecker.exe --web [port]\n");
#else
  platform::write_stderr("Usage: kestrelchecker --web [port]\n");
#endif
  platform::write_stderr("  port: a number from 0 to 65535 (0: any free port), default 8080\n");
}

// A port is written in decimal digits only and lies in 0..65535; -1 for
// anything else.
int parse_port(const std::wstring& text) {
  if (text.empty() || text.size() > 5) return -1;
  int port = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    port = port * 10 + static_cast<int>(c - L'0');
  }
  return port <= 65535 ? port : -1;
}

int run_web_mode(const std::vector<std::wstring>& args) {
  int port = kDefaultPanelPort;
  if (args.size() >= 3) {
    port = parse_port(args[2]);
    if (port < 0) {
      print_web_usage();
      return 2;
    }
  }
  return run_web_panel(port);
}

int run_program(const std::vector<std::wstring>& args) {
  init_crash_logging();
  if (args.size() <= 1) return run_window_mode();
  const std::wstring& mode = args[1];
  if (mode == L"--web") return run_web_mode(args);
  if (mode == L"--cli") {
    if (args.size() < 3) {
      print_usage();
      return 2;
    }
    return run_cli_scan(args[2]);
  }
  if (mode == L"--check") {
    const auto check = parse_check_args(std::vector<std::wstring>(args.begin() + 2, args.end()));
    if (!check) {
      print_usage();
      return kCheckUsage;
    }
    return run_console_check(*check);
  }
  return run_window_mode();
}

}  // namespace
}  // namespace kestrel

#ifdef _WIN32
int wmain(int argc, wchar_t** argv, wchar_t** /*envp*/) {
  return kestrel::run_program(std::vector<std::wstring>(argv, argv + argc));
}
#else
int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(kestrel::utf8_to_wide(argv[i]));
  return kestrel::run_program(args);
}
#endif
