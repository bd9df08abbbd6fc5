// Settings file and panel address.
//
// The settings file is read by plain substring search, not parsed: only the
// exact spellings that save_settings writes are recognised, and the file's
// "api_url" is never read, so a settings file cannot redirect reports away
// from the panel named beside the executable.
#include "app/settings.h"

#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAddressFiles[] = {"panel_address.txt", "panel.url"};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> read_panel_address_file(const fs::path& file) {
  const std::optional<std::string> text = platform::read_file(file, SIZE_MAX);
  if (!text) return std::nullopt;
  bool first = true;
  for (std::string_view rest = *text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Editors that save "UTF-8 with BOM" put three bytes before the first
    // line; they are not part of an address or a comment sign.
    if (first && line.starts_with(kUtf8Bom)) line.erase(0, kUtf8Bom.size());
    first = false;
    while (!line.empty() && (is_blank(line.back()) || line.back() == '\r' || line.back() == '\n')) {
      line.pop_back();
    }
    size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    if (start == line.size() || line[start] == '#') continue;
    std::string candidate = line.substr(start);
    if (candidate.starts_with("[InternetShortcut]")) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

std::string resolve_panel_url_in(const fs::path& folder) {
  for (const char* name : kAddressFiles) {
    if (auto address = read_panel_address_file(folder / name)) return *address;
  }
  return kDefaultPanelUrl;
}

std::string resolve_panel_url() {
  const auto exe = platform::executable_path();
  if (!exe) return kDefaultPanelUrl;
  return resolve_panel_url_in(exe->parent_path());
}

void apply_settings_text(const std::string& text, AppSettings& settings) {
  if (text.find("\"deep_scan\": true") != std::string::npos) settings.deep_scan = true;
  if (text.find("\"scan_processes\": false") != std::string::npos) settings.scan_processes = false;
  if (text.find("\"require_api_key\": false") != std::string::npos) settings.require_api_key = false;

  std::string accent = json_quoted_after_member(text, "accent_color");
  if (!accent.empty()) settings.accent_color = std::move(accent);
}

AppSettings load_settings() {
  AppSettings settings;
  settings.api_url = resolve_panel_url();
  const fs::path path = config_path();
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return settings;
  const std::optional<std::string> text = platform::read_file(path, SIZE_MAX);
  if (!text) return settings;
  apply_settings_text(*text, settings);
  return settings;
}

std::string format_settings(const AppSettings& settings, const std::string& api_url) {
  const auto word = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\n";
  out += std::string("  \"deep_scan\": ") + word(settings.deep_scan) + ",\n";
  out += std::string("  \"scan_processes\": ") + word(settings.scan_processes) + ",\n";
  out += std::string("  \"require_api_key\": ") + word(settings.require_api_key) + ",\n";
  out += "  \"api_url\": \"" + json_escape(api_url) + "\"\n";
  out += "}\n";
  return out;
}

void save_settings(const AppSettings& settings) {
  const fs::path path = config_path();
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return;
  out << format_settings(settings, resolve_panel_url());
}

}  // namespace kestrel
