// Starting the panel: the database, the moderator's token, the port, the
// browser; then the HTTP server (http_server.h) answers until the process
// is ended.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/activity_log.h"
#include "base/data_paths.h"
#include "base/text.h"
#include "panel/accounts.h"
#include "panel/http_server.h"
#include "panel/open_store.h"
#include "panel/panel.h"
#include "panel/sign_in_throttle.h"
#include "panel/token.h"
#include "panel/web_db.h"
#include "panel/webhook.h"
#include "platform/browser.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/http.h"
#include "platform/net.h"
#include "platform/process.h"

namespace kestrel {
namespace {

constexpr std::chrono::milliseconds kBrowserDelay{400};

// The store the database setting names, or null after saying why.
std::unique_ptr<PanelStore> open_store_or_say(const std::string& database) {
  std::string error;
  auto store = open_panel_store(database, error);
  if (!store) platform::write_stderr("Cannot open the panel's database: " + error + "\n");
  return store;
}

// The panel's address in links (sign-in addresses, the webhook's):
// KESTREL_PUBLIC_URL when set, else this machine on port.
std::string public_base(int port = kDefaultPanelPort) {
  if (const char* url = std::getenv(kPublicUrlVariable); url != nullptr && *url != '\0') {
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// The webhook of KESTREL_WEBHOOK_URL, if it is set to an address the HTTP
// client takes. The address itself is never printed: it holds a secret.
std::unique_ptr<WebhookNotifier> webhook_from_environment(int port) {
  const char* url = std::getenv(kWebhookUrlVariable);
  if (url == nullptr || *url == '\0') return nullptr;
  if (!platform::http_address_usable(url)) {
    platform::write_stderr(std::string(kWebhookUrlVariable) + " is not an http:// or https:// address; no webhook.\n");
    return nullptr;
  }
  WebhookSettings settings;
  settings.url = url;
  settings.public_base = public_base(port);
  platform::write_stdout("Webhook: a message for every report (links to " + settings.public_base + ")\n");
  return std::make_unique<WebhookNotifier>(std::move(settings));
}

}  // namespace

int run_add_moderator(const std::string& name, const std::string& database) {
  auto store = open_store_or_say(database);
  if (!store) return 1;
  const NewModerator added = create_moderator(*store, name, kOwnerName, "console");
  if (!added.ok) {
    platform::write_stderr("Cannot add the moderator: " + added.error + "\n");
    return added.status == 500 ? 1 : 2;
  }
  platform::write_stdout("Moderator " + name + " added. Personal sign-in address (shown only now, keep it private):\n" +
                         public_base() + "/#token=" + added.token + "\n");
  return 0;
}

int run_remove_moderator(const std::string& name, const std::string& database) {
  auto store = open_store_or_say(database);
  if (!store) return 1;
  if (!delete_moderator(*store, name, kOwnerName, "console")) {
    platform::write_stderr("No moderator named " + name + ".\n");
    return 1;
  }
  platform::write_stdout("Moderator " + name + " removed; their sign-in is refused from now on.\n");
  return 0;
}

int run_list_moderators(const std::string& database) {
  auto store = open_store_or_say(database);
  if (!store) return 1;
  std::vector<ModeratorAccount> accounts;
  if (!store->list_moderators(accounts)) {
    platform::write_stderr("Cannot read the moderators.\n");
    return 1;
  }
  if (accounts.empty()) platform::write_stdout("No moderators; only the owner's token signs in.\n");
  for (const auto& a : accounts) {
    platform::write_stdout(a.name + "\tadded " + a.created_at + " by " + a.created_by + "\n");
  }
  return 0;
}

int run_migrate_db(const std::string& from, const std::string& to) {
  if (!is_postgres_url(to)) {
    platform::write_stderr("--migrate-db copies into a postgresql:// database; the target is not one.\n");
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path source = path_from_wide(utf8_to_wide(from));
  if (!std::filesystem::is_regular_file(source, ec)) {
    platform::write_stderr("No panel database at " + from + ".\n");
    return 1;
  }
  WebDb sqlite(source);
  if (!sqlite.open()) {
    platform::write_stderr("Cannot open " + from + " as a panel database.\n");
    return 1;
  }
  std::string error;
  auto target = open_postgres_store(to, error, {});
  if (!target) {
    platform::write_stderr("Cannot open the target database: " + error + "\n");
    return 1;
  }
  if (!target->is_empty()) {
    platform::write_stderr("The target database " + mask_database_url(to) +
                           " already holds panel data; nothing was copied. Copy into an empty database.\n");
    return 1;
  }
  StoreRows rows;
  if (!sqlite.export_rows(rows)) {
    platform::write_stderr("Cannot read " + from + ".\n");
    return 1;
  }
  if (!target->import_rows(rows)) {
    platform::write_stderr("Copying into " + mask_database_url(to) + " failed; the target was left as it was.\n");
    return 1;
  }
  platform::write_stdout("Copied " + std::to_string(rows.keys.size()) + " keys, " + std::to_string(rows.reports.size()) +
                         " reports, " + std::to_string(rows.moderators.size()) + " moderators and " +
                         std::to_string(rows.audit.size()) + " audit entries into " + mask_database_url(to) + ".\n");
  return 0;
}

int run_web_panel(int port, const std::string& database) {
  if (port < 0 || port > 65535) {
    platform::write_stderr("The port must be a number from 0 to 65535.\n");
    return 2;
  }
  // Lives as long as the server, which answers until the process ends.
  auto db = open_store_or_say(database);
  if (!db) return 1;
  SignInThrottle throttle;
  PanelContext context;
  context.db = db.get();
  context.throttle = &throttle;
  const PanelToken token = load_panel_token();
  if (token.value.empty()) {
    platform::write_stderr("Cannot set up the moderator's sign-in token: " + token.error + "\n");
    return 1;
  }
  context.token = token.value;
  if (std::string command = platform::environment_variable(kBanCommandVariable); !command.empty()) {
    context.ban_command = std::move(command);
  }
  if (!platform::net_startup()) {
    platform::write_stderr("Cannot start the system's socket library.\n");
    return 1;
  }
  platform::keep_freed_blocks_for_reuse();
  ServerLimits limits;
  // The SQLite store writes the reports that wait for the disk at the same
  // time in one transaction, and a report spends most of its request
  // waiting: threads that wait cost no CPU, and with more of them a burst
  // of reports shares fewer waits instead of queuing for a thread. Past
  // 16, the threads that do have work only take turns on the cores and
  // lengthen the slowest answers. A PostgreSQL server works on each
  // thread's connection on its own, where threads past the default only
  // compete for its cores.
  if (database.empty()) limits.workers = 16;
  HttpServer server([&context](const HttpRequest& request) { return handle_request(request, context); }, limits);
  std::string error;
  if (!server.listen(static_cast<std::uint16_t>(port), error)) {
    platform::write_stderr("The panel cannot start: " + error + "\n");
    crash_log_write("panel: cannot listen on port " + std::to_string(port));
    return 1;
  }

  const auto webhook = webhook_from_environment(server.port());
  context.notifier = webhook.get();
  const std::string address = sign_in_address(server.port(), context.token);
  crash_log_write("panel listening on port " + std::to_string(server.port()));
  platform::write_stdout("KestrelChecker panel: listening on port " + std::to_string(server.port()) +
                         " (all interfaces)\nDatabase: " + db->describe() +
                         "\nModerator sign-in (keep it private): " + address + "\n");
  std::thread([address] {
    std::this_thread::sleep_for(kBrowserDelay);
    platform::open_in_browser(address);
  }).detach();

  server.run();
  return 0;
}

}  // namespace kestrel
