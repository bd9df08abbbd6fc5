// Where the program keeps its own data: the folder ".kestrelchecker" in the
// user's profile and the files in it. Every path to them is built here.
#pragma once

#include <filesystem>
#include <string>

namespace kestrel {

// The user's profile folder (Windows: %USERPROFILE%, Linux: $HOME).
std::wstring get_user_home();
// The same as a path. Build paths from this, never from the wide string:
// on Linux std::filesystem cannot convert non-ASCII wide text.
std::filesystem::path get_user_home_path();

// <profile>/.kestrelchecker
std::filesystem::path data_folder();
// <profile>/.kestrelchecker/settings.json: the player's preferences.
std::filesystem::path config_path();
// <profile>/.kestrelchecker/hash_db.json: the list of known cheat files.
std::filesystem::path hash_db_path();
// <profile>/.kestrelchecker/kestrelchecker.db: the panel's database.
std::filesystem::path panel_db_path();
// <profile>/.kestrelchecker/panel_token: the moderator's sign-in token.
std::filesystem::path panel_token_path();
// <profile>/.kestrelchecker/logs, created if missing.
std::filesystem::path logs_directory();

}  // namespace kestrel
