// The Minecraft account names used on this computer, read out of what the
// launchers and the game leave in the user profile.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrel {

// Distinct plausible names, sorted without regard to ASCII case. Reads files
// only; never fails (what cannot be read contributes nothing).
std::vector<std::string> extract_minecraft_usernames();

// The readers of the individual sources, over text already read; exposed for
// tests. They all add to one case-sensitive set with a soft limit: collection
// stops at checkpoints once it holds kNameSoftLimit names.
namespace usernames {

using NameSet = std::unordered_set<std::string>;
inline constexpr size_t kNameSoftLimit = 24;

// Removes every white-space character, then admits 3 to 16 ASCII letters,
// digits and underscores.
void add_name(NameSet& names, const std::string& candidate);
// The same, but a candidate holding "@" (an e-mail address) is dropped.
void add_name_skip_email(NameSet& names, const std::string& candidate);

// options.txt: "username:" lines (key in any case).
void parse_options_text(NameSet& names, const std::string& text);
// .properties: the keys account, username and login.account.
void parse_properties_text(NameSet& names, const std::string& text);
// TLauncher.exe.config: quoted values after "username" ... "=".
void parse_launcher_config_text(NameSet& names, const std::string& text);
// A launcher JSON file, read according to its lower-cased file name.
void parse_json_text_by_kind(NameSet& names, const std::string& lower_file_name, const std::string& text);
// Game and launcher logs: the name after "Setting user: " and similar markers.
void parse_minecraft_log_text(NameSet& names, const std::string& text);

// The set as a list ordered by the ASCII-lower-cased names.
std::vector<std::string> sorted_names(const NameSet& names);

}  // namespace usernames
}  // namespace kestrel
