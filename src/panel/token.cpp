// The moderator's sign-in token.
#include "panel/token.h"

#include <cstdlib>
#include <cstdint>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "platform/private_file.h"
#include "platform/random.h"

namespace kestrel {
namespace {

constexpr size_t kTokenBytes = 32;

// Accepts only what generate_panel_token writes: exactly 64 characters, each a digit or a
// lowercase a to f, so an uppercase or shorter value makes load_panel_token write a new token.
bool is_stored_token(const std::string& text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string read_token_file(const std::filesystem::path& path) {
  // A missing or unreadable file reads as empty, which fails the check; trailing newlines,
  // carriage returns and spaces are trimmed so that the newline written after the token still
  // passes.
  std::string text = platform::read_file(path, SIZE_MAX).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string generate_panel_token() {
  unsigned char bytes[kTokenBytes];
  if (!platform::secure_random_bytes(bytes, sizeof bytes)) return {};
  return hex_text(bytes, sizeof bytes);
}

PanelToken load_panel_token() {
  PanelToken token;
  // A token from the environment is taken as it is, without the format check a stored one must
  // pass.
  if (const char* env = std::getenv(kPanelTokenVariable); env != nullptr && *env != '\0') {
    token.value = env;
    token.from_environment = true;
    return token;
  }
  const std::filesystem::path path = panel_token_path();
  token.value = read_token_file(path);
  if (is_stored_token(token.value)) return token;
  token.value = generate_panel_token();
  if (token.value.empty()) {
    token.error = "the system's random generator is not available";
    return token;
  }
  std::error_code ec;
  // A failure here is ignored; it shows as the write failing below.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!platform::write_private_file(path, token.value + "\n")) {
    // Cleared so that a token which was never saved is not used.
    token.value.clear();
    token.error = "cannot write " + path_to_utf8(path);
  }
  return token;
}

}  // namespace kestrel
