// The moderator's sign-in token. Every moderator route of the panel asks
// for it; the players' checkers never see it.
#pragma once

#include <filesystem>
#include <string>

#include "base/data_paths.h"

namespace kestrel {

inline constexpr const char* kPanelTokenVariable = "KESTREL_PANEL_TOKEN";

struct PanelToken {
  std::string value;  // empty on failure
  bool from_environment = false;
  std::string error;  // on failure: what went wrong, for a person to read
};

// 64 hex digits from 32 bytes of the system's cryptographic generator; empty
// when the generator cannot be reached.
std::string generate_panel_token();

// The token from KESTREL_PANEL_TOKEN when that is set and not empty;
// otherwise the one kept in panel_token_path(), which is created (readable
// by the current user only) when it is missing or does not hold a token.
PanelToken load_panel_token();

}  // namespace kestrel
