// The program's data folder and its files.
#include "base/data_paths.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/unicode.h"

namespace kestrel {

std::wstring get_user_home() { return platform::user_home(); }

// Converts through UTF-8 with the platform helpers instead of building the path straight from the
// wide string that get_user_home returns.
std::filesystem::path get_user_home_path() {
  return platform::utf8_to_path(platform::wide_to_utf8(platform::user_home()));
}

std::filesystem::path data_folder() { return get_user_home_path() / ".kestrelchecker"; }

// None of the file paths here creates the data folder; only logs_directory creates anything.
std::filesystem::path config_path() { return data_folder() / "settings.json"; }

std::filesystem::path hash_db_path() { return data_folder() / "hash_db.json"; }

std::filesystem::path panel_db_path() { return data_folder() / "kestrelchecker.db"; }

std::filesystem::path panel_token_path() { return data_folder() / "panel_token"; }

std::filesystem::path logs_directory() {
  const std::filesystem::path dir = data_folder() / "logs";
  // A failure to create the folder is caught in ec and ignored, so the path comes back even when
  // the folder does not exist, and a writer there must handle its own failure.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace kestrel
