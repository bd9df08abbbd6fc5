// The panel's schema as numbered migrations, applied in order when a store
// opens its database; each store records the numbers it has applied in
// schema_migrations. The same list serves SQLite and PostgreSQL: each step
// carries the statements of both dialects, which must leave the two
// databases with the same tables, columns and meaning.
//
// To change the schema, append a step with the next number; never edit a
// step that has shipped.
#pragma once

#include <span>

namespace kestrel {

struct Migration {
  int number;
  const char* what;      // one line for a person
  const char* sqlite;    // statements separated by ';'
  const char* postgres;  // the same for PostgreSQL
};

std::span<const Migration> panel_migrations();

}  // namespace kestrel
