// Starting the panel: the database, the moderator's token, the port, the
// browser; then the HTTP server (http_server.h) answers until the process
// is ended.
#include <chrono>
#include <thread>

#include "base/activity_log.h"
#include "base/data_paths.h"
#include "base/text.h"
#include "panel/http_server.h"
#include "panel/panel.h"
#include "panel/token.h"
#include "panel/web_db.h"
#include "platform/browser.h"
#include "platform/console.h"
#include "platform/net.h"

namespace kestrel {
namespace {

constexpr std::chrono::milliseconds kBrowserDelay{400};

}  // namespace

int run_web_panel(int port) {
  if (port < 0 || port > 65535) {
    platform::write_stderr("The port must be a number from 0 to 65535.\n");
    return 2;
  }
  // Lives as long as the server, which answers until the process ends.
  WebDb db(panel_db_path());
  if (!db.open()) {
    platform::write_stderr("Cannot open the panel database " + path_to_utf8(db.path()) + "\n");
    return 1;
  }
  PanelContext context;
  context.db = &db;
  const PanelToken token = load_panel_token();
  if (token.value.empty()) {
    platform::write_stderr("Cannot set up the moderator's sign-in token: " + token.error + "\n");
    return 1;
  }
  context.token = token.value;
  if (!platform::net_startup()) {
    platform::write_stderr("Cannot start the system's socket library.\n");
    return 1;
  }
  HttpServer server([&context](const HttpRequest& request) { return handle_request(request, context); });
  std::string error;
  if (!server.listen(static_cast<std::uint16_t>(port), error)) {
    platform::write_stderr("The panel cannot start: " + error + "\n");
    crash_log_write("panel: cannot listen on port " + std::to_string(port));
    return 1;
  }

  const std::string address = sign_in_address(server.port(), context.token);
  crash_log_write("panel listening on port " + std::to_string(server.port()));
  platform::write_stdout("KestrelChecker panel: listening on port " + std::to_string(server.port()) +
                         " (all interfaces)\nDatabase: " + path_to_utf8(db.path()) +
                         "\nModerator sign-in (keep it private): " + address + "\n");
  std::thread([address] {
    std::this_thread::sleep_for(kBrowserDelay);
    platform::open_in_browser(address);
  }).detach();

  server.run();
  return 0;
}

}  // namespace kestrel
