// Who is signed in, and the moderator accounts.
#include "panel/accounts.h"

#include "base/text.h"
#include "panel/http.h"
#include "panel/token.h"
#include "platform/sha256.h"

namespace kestrel {
namespace {

// Admits ASCII letters, digits, '_', '-' and '.' only, so any byte of a multi-byte UTF-8 character
// is refused.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

std::string moderator_name_problem(std::string_view name) {
  // The length is counted in bytes and checked first, which also guarantees that name[0] below
  // exists.
  if (name.size() < 2 || name.size() > 32) return "Имя модератора: от 2 до 32 символов";
  for (const char c : name) {
    if (!name_character(c)) return "Имя модератора: только латинские буквы, цифры, «_», «-» и «.»";
  }
  // The first character must be a letter or digit, so "_", "-" or "." cannot lead a name.
  if (!((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
        (name[0] >= '0' && name[0] <= '9'))) {
    return "Имя модератора должно начинаться с буквы или цифры";
  }
  // Compared lower-cased, so "Owner" or "OWNER" is refused as well.
  if (to_lower(std::string(name)) == kOwnerName) return "Имя owner занято владельцем панели";
  return {};
}

std::string token_digest(std::string_view token) {
  const auto digest = platform::sha256_of_bytes(token);
  // An empty digest tells callers the hash failed; identify then signs no one in and
  // create_moderator answers 500.
  if (!digest) return {};
  return hex_text(digest->data(), digest->size());
}

Identity identify(PanelStore& store, const std::string& owner_token, const std::string& presented) {
  Identity who;
  if (presented.empty()) return who;
  // An empty owner token turns owner sign-in off; without this check an empty secret could match.
  if (!owner_token.empty() && constant_time_equals(presented, owner_token)) {
    who.role = Role::owner;
    who.name = kOwnerName;
    // The owner's token is a random secret of its own: whether the accounts
    // were looked at says nothing about it, and the list of reports, read
    // many times a second, needs no query of the accounts.
    return who;
  }
  std::vector<std::pair<std::string, std::string>> accounts;
  // If the store cannot be read, the token signs in as no one (Role::none).
  if (!store.moderator_digests(accounts)) return who;
  const std::string digest = token_digest(presented);
  if (digest.empty()) return who;
  for (const auto& [name, stored] : accounts) {
    // constant_time_equals runs before the role test, so every stored digest is compared even
    // after a match, and the first matching account wins.
    if (constant_time_equals(digest, stored) && who.role == Role::none) {
      who.role = Role::moderator;
      who.name = name;
    }
  }
  return who;
}

NewModerator create_moderator(PanelStore& store, const std::string& name, const std::string& by,
                              const std::string& address) {
  NewModerator result;
  if (std::string problem = moderator_name_problem(name); !problem.empty()) {
    result.status = 400;
    result.error = std::move(problem);
    return result;
  }
  const std::string token = generate_panel_token();
  const std::string digest = token_digest(token);
  // Both a failed token generator and a failed hash end here with 500 before anything is stored.
  if (token.empty() || digest.empty()) {
    result.status = 500;
    result.error = "Генератор случайных чисел недоступен";
    return result;
  }
  switch (store.add_moderator(name, digest, by)) {
    case AddModerator::added:
      break;
    case AddModerator::name_taken:
      result.status = 409;
      result.error = "Модератор с таким именем уже есть";
      return result;
    case AddModerator::failed:
      result.status = 500;
      result.error = "Не удалось сохранить модератора";
      return result;
  }
  AuditEntry entry;
  entry.actor = by;
  entry.action = "moderator_added";
  entry.detail = name;
  entry.address = address;
  // Audited only after the store accepted the account; the audit's own result is not checked.
  store.append_audit(entry);
  result.ok = true;
  result.token = token;
  return result;
}

bool delete_moderator(PanelStore& store, const std::string& name, const std::string& by, const std::string& address) {
  // An empty name is refused without asking the store.
  if (name.empty() || !store.remove_moderator(name)) return false;
  AuditEntry entry;
  entry.actor = by;
  entry.action = "moderator_removed";
  entry.detail = name;
  entry.address = address;
  store.append_audit(entry);
  return true;
}

}  // namespace kestrel
