// Choosing the panel's store from its database setting.
#pragma once

#include <memory>
#include <string>

#include "panel/store.h"

namespace kestrel {

// Whether database names a PostgreSQL server (postgresql:// or postgres://).
bool is_postgres_url(const std::string& database);

// url with the password of its user-information part (and any password=
// parameter) replaced by "***", for printing.
std::string mask_database_url(const std::string& url);

// The passwords url carries (user information, password= parameters),
// as written and percent-decoded, to be struck from any message that
// might quote them.
std::string without_database_secrets(std::string message, const std::string& url);

// "" opens the SQLite file at panel_db_path(); a PostgreSQL address opens
// that server, where the build supports it. Null, with the reason for a
// person in error (a password never in it), when it cannot be used.
std::unique_ptr<PanelStore> open_panel_store(const std::string& database, std::string& error,
                                             StoreClock clock = {});

// The PostgreSQL store; in a build without one, null with error saying so.
std::unique_ptr<PanelStore> open_postgres_store(const std::string& url, std::string& error, StoreClock clock);

}  // namespace kestrel
