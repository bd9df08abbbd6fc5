// Entry point: picks the run mode from the first argument.
//
//   (none, or anything unrecognised)  the player window
//   --web [port] [--db URL]           the moderator's panel
//   --add-moderator NAME, --remove-moderator NAME, --list-moderators [--db URL]
//                                     the panel's moderator accounts
//   --migrate-db FROM TO              an SQLite panel file into PostgreSQL
//   --cli <out.json> [--coverage FILE]
//                                     a windowless deep scan
//   --check KEY [--deep] [--no-processes]
//                                     the player's check without the window
#include <cstdlib>
#include <optional>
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
      "Usage: KestrelChecker.exe --cli <out.json> [--coverage <coverage.json>]\n"
      "       KestrelChecker.exe --check KEY [--deep] [--no-processes]\n");
#else
  platform::write_stderr(
      "Usage: kestrelchecker --cli <out.json> [--coverage <coverage.json>]\n"
      "       kestrelchecker --check KEY [--deep] [--no-processes]\n");
#endif
}

void print_web_usage() {
#ifdef _WIN32
  const std::string exe = "KestrelChecker.exe";
#else
  const std::string exe = "kestrelchecker";
#endif
  platform::write_stderr("Usage: " + exe + " --web [port] [--db URL]\n       " + exe +
                         " --add-moderator NAME | --remove-moderator NAME | --list-moderators [--db URL]\n       " +
                         exe + " --migrate-db SQLITE_FILE postgresql://...\n");
  platform::write_stderr("  port: a number from 0 to 65535 (0: any free port), default 8080\n"
                         "  --db: a postgresql:// address (default: KESTREL_DATABASE_URL, else the SQLite file)\n");
}

// The arguments after the mode with "--db URL" taken out; database receives
// URL, or KESTREL_DATABASE_URL when there is no --db. None when --db has
// no value.
std::optional<std::vector<std::wstring>> take_database(const std::vector<std::wstring>& args, std::string& database) {
  std::vector<std::wstring> rest;
  bool given = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == L"--db") {
      if (i + 1 >= args.size()) return std::nullopt;
      database = wide_to_utf8(args[++i]);
      given = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (!given) {
    const char* env = std::getenv(kDatabaseUrlVariable);
    database = env != nullptr ? env : "";
  }
  return rest;
}

int run_accounts_mode(const std::vector<std::wstring>& args) {
  std::string database;
  const auto rest = take_database(args, database);
  const std::wstring& mode = args[1];
  if (!rest || rest->size() != (mode == L"--list-moderators" ? 0u : 1u)) {
    print_web_usage();
    return 2;
  }
  if (mode == L"--list-moderators") return run_list_moderators(database);
  const std::string name = wide_to_utf8((*rest)[0]);
  return mode == L"--add-moderator" ? run_add_moderator(name, database) : run_remove_moderator(name, database);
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
  std::string database;
  const auto rest = take_database(args, database);
  if (!rest) {
    print_web_usage();
    return 2;
  }
  int port = kDefaultPanelPort;
  if (!rest->empty()) {
    port = parse_port((*rest)[0]);
    if (port < 0) {
      print_web_usage();
      return 2;
    }
  }
  return run_web_panel(port, database);
}

int run_program(const std::vector<std::wstring>& args) {
  init_crash_logging();
  if (args.size() <= 1) return run_window_mode();
  const std::wstring& mode = args[1];
  if (mode == L"--web") return run_web_mode(args);
  if (mode == L"--add-moderator" || mode == L"--remove-moderator" || mode == L"--list-moderators") {
    return run_accounts_mode(args);
  }
  if (mode == L"--migrate-db") {
    if (args.size() != 4) {
      print_web_usage();
      return 2;
    }
    return run_migrate_db(wide_to_utf8(args[2]), wide_to_utf8(args[3]));
  }
  if (mode == L"--cli") {
    if (args.size() < 3) {
      print_usage();
      return 2;
    }
    // What each source covered goes beside the report only when asked for:
    // the report file keeps its format.
    std::optional<std::wstring> coverage;
    if (args.size() >= 4 && args[3] == L"--coverage") {
      if (args.size() < 5 || args[4].empty()) {
        print_usage();
        return 2;
      }
      coverage = args[4];
    }
    return run_cli_scan(args[2], coverage);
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
