// The rules both stores apply alike.
#include "panel/store.h"

#include "base/time.h"

namespace kestrel {

std::string key_refusal(bool consumed, const std::string& expires_at, std::int64_t now) {
  // A consumed key is refused before its expiry is read.
  if (consumed) return "Ключ уже использован";
  const auto expires = parse_utc_timestamp(expires_at);
  // An expiry that is missing or cannot be parsed counts as passed. A now equal to the expiry
  // still passes.
  if (expires && now <= *expires) return {};
  return "Срок действия ключа истёк";
}

const char* incomplete_json(int incomplete) {
  if (incomplete < 0) return "null";
  return incomplete != 0 ? "true" : "false";
}

void ScanStats::add(const std::string& decision, long long n) {
  all += n;
  // Every call adds n to all. An empty decision counts as pending, and any word but ban or clean
  // counts as other.
  if (decision.empty()) {
    pending += n;
  } else if (decision == "ban") {
    ban += n;
  } else if (decision == "clean") {
    clean += n;
  } else {
    other += n;
  }
}

}  // namespace kestrel
