// Who is signed in. The owner holds the panel's own token (panel_token or
// KESTREL_PANEL_TOKEN) and manages the moderator accounts; each moderator
// holds a personal token, of which the store keeps only a SHA-256 digest.
// Every request is judged against the store afresh: an account removed on
// any panel instance is refused by every instance from its next request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel/store.h"

namespace kestrel {

enum class Role { none, moderator, owner };

struct Identity {
  Role role = Role::none;
  std::string name;  // "owner" for the owner
};

inline constexpr const char* kOwnerName = "owner";

// Names: 2 to 32 characters of ASCII letters, digits, '_', '-' and '.',
// starting with a letter or digit; "owner" is taken by the owner. Empty
// when name is acceptable, else the reason in Russian.
std::string moderator_name_problem(std::string_view name);

// 64 lower-case hex digits; empty when the cryptography is unavailable.
std::string token_digest(std::string_view token);

// The identity a presented token signs in as. Every candidate is compared
// in constant time, and all of them are compared whichever matches.
Identity identify(PanelStore& store, const std::string& owner_token, const std::string& presented);

// Adds an account with a fresh token and records it in the audit trail.
struct NewModerator {
  bool ok = false;
  int status = 0;      // on failure: 400 (bad name), 409 (taken) or 500
  std::string error;   // on failure, in Russian
  std::string token;   // on success: shown once, never stored
};
NewModerator create_moderator(PanelStore& store, const std::string& name, const std::string& by,
                              const std::string& address);

// Removes an account (any case of its name) and records it. False when
// there is none by that name or the store failed.
bool delete_moderator(PanelStore& store, const std::string& name, const std::string& by, const std::string& address);

}  // namespace kestrel
