// The rules both stores apply alike.
#include "panel/store.h"

#include "base/time.h"

namespace kestrel {

std::string key_refusal(bool consumed, const std::string& expires_at, std::int64_t now) {
  if (consumed) return "Ключ уже использован";
  const auto expires = parse_utc_timestamp(expires_at);
  if (expires && now <= *expires) return {};
  return "Срок действия ключа истёк";
}

const char* incomplete_json(int incomplete) {
  if (incomplete < 0) return "null";
  return incomplete != 0 ? "true" : "false";
}

}  // namespace kestrel
