// The moderator's panel: an HTTP server that serves the panel's pages from
// web/static beside the executable and answers the JSON API over the
// database of web_db.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "panel/request_framing.h"

namespace kestrel {

inline constexpr int kDefaultPanelPort = 8080;

class PanelStore;
class SignInThrottle;
class ReportNotifier;

// What every request is answered with; set up once when the panel starts.
// The server command the report page offers to copy for a ban. {account},
// {days} (empty for a permanent ban), {duration} ("15d", empty for a
// permanent ban) and {reason} are filled in by the page.
inline constexpr const char* kBanCommandVariable = "KESTREL_BAN_COMMAND";
inline constexpr const char* kDefaultBanCommand = "/ban {account} {duration} {reason}";

struct PanelContext {
  std::string token;                   // the owner's sign-in token
  std::string ban_command = kDefaultBanCommand;  // KESTREL_BAN_COMMAND when set
  std::filesystem::path static_dir;    // empty: looked up beside the executable for every request
  PanelStore* db = nullptr;            // the panel's database; the API routes need it
  SignInThrottle* throttle = nullptr;  // none: wrong tokens are not slowed down
  ReportNotifier* notifier = nullptr;  // none: no message when a report arrives
};

// Where the panel keeps its data: "" for the SQLite file at panel_db_path(),
// else a postgresql:// address (from --db or KESTREL_DATABASE_URL).
inline constexpr const char* kDatabaseUrlVariable = "KESTREL_DATABASE_URL";

// Runs the panel on port (0: a free port) until the process is ended.
// Returns 1 when it cannot start: no database, no token, no socket library,
// or the port cannot be bound (the reason goes to standard error).
int run_web_panel(int port, const std::string& database);

// The console's commands for moderator accounts; 0 on success, the outcome
// printed for a person.
int run_add_moderator(const std::string& name, const std::string& database);
int run_remove_moderator(const std::string& name, const std::string& database);
int run_list_moderators(const std::string& database);
// Copies every row of the SQLite panel file at from into the PostgreSQL
// database to, which must be empty.
int run_migrate_db(const std::string& from, const std::string& to);

// Answers one whole request: the static pages and the JSON API. Called on
// the server's workers, several at once.
HttpAnswer handle_request(const HttpRequest& request, const PanelContext& context);

// The same for the bytes of a request as a client sent them, framed as the
// server frames them; the whole response text.
std::string handle_request(const std::string& request, const PanelContext& context);

// E/web/static, E/../web/static or ./web/static (E: the executable's
// folder): the first that holds index.html, else web/static.
std::filesystem::path find_static_folder();

// "http://127.0.0.1:<port>/#token=<token>": the page reads the token from
// the fragment, which browsers never send to a server.
std::string sign_in_address(std::uint16_t port, const std::string& token);

}  // namespace kestrel
