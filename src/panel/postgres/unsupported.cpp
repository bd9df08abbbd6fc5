// The Windows build keeps its data in SQLite only.
#include "panel/open_store.h"

namespace kestrel {

std::unique_ptr<PanelStore> open_postgres_store(const std::string&, std::string& error, StoreClock) {
  error = "PostgreSQL is not supported by this build; it keeps the panel's data in SQLite (omit --db)";
  return nullptr;
}

}  // namespace kestrel
