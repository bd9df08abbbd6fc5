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

class WebDb;

// What every request is answered with; set up once when the panel starts.
struct PanelContext {
  std::string token;                 // the moderator's sign-in token
  std::filesystem::path static_dir;  // empty: looked up beside the executable for every request
  WebDb* db = nullptr;               // the panel's database; the API routes need it
};

// Runs the panel on port (0: a free port) until the process is ended, over
// the database at panel_db_path(). Returns 1 when it cannot start: no
// database, no token, no socket library, or the port cannot be bound (the
// reason goes to standard error).
int run_web_panel(int port);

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
