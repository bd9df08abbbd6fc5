// The player's preferences (settings.json in the per-user data folder) and
// the address of the moderator's panel, which comes from a text file placed
// beside the executable by whoever hands the checker out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/data_paths.h"

namespace kestrel {

// A panel running on this machine: plain HTTP, loopback, port 8080.
inline constexpr const char* kDefaultPanelUrl = "http://127.0.0.1:8080";
inline constexpr const char* kDefaultAccentColor = "#7C3AED";

struct AppSettings {
  bool deep_scan = false;
  bool scan_processes = true;
  bool require_api_key = true;
  std::string api_url;  // filled with resolve_panel_url() by load_settings
  std::string accent_color = kDefaultAccentColor;
};

// Defaults, the resolved panel address, and whatever settings.json overrides.
AppSettings load_settings();

// Writes settings.json (the three switches and a freshly resolved address;
// `settings.api_url` and the accent colour are not written). Throws when the
// folder cannot be created; a file that cannot be opened is not written.
void save_settings(const AppSettings& settings);

// The panel address: the first meaningful line of "panel_address.txt", else
// of "panel.url", beside the running executable; else the default.
std::string resolve_panel_url();

// The pieces, exposed for tests.

// The panel address from the two files in `folder`, or the default.
std::string resolve_panel_url_in(const std::filesystem::path& folder);
// The candidate address of one address file: the first line that is neither
// blank nor a "#" comment, trimmed; none when the file cannot be read, has no
// such line, or is an internet shortcut (its first such line is the section
// header "[InternetShortcut]").
std::optional<std::string> read_panel_address_file(const std::filesystem::path& file);
// Applies the recognised byte sequences of a settings file to `settings`.
void apply_settings_text(const std::string& text, AppSettings& settings);
// The settings file as save_settings writes it, with `api_url` as address.
std::string format_settings(const AppSettings& settings, const std::string& api_url);

}  // namespace kestrel
