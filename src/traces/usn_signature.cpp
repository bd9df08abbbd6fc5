// PROVISIONAL until the signature matcher lands: no signature entry.
#include "traces/usn_journal.h"

namespace kestrel {

std::optional<ScanHit> usn_signature_hit(const std::string& /*final_name*/, const UsnEvent& /*event*/) {
  return std::nullopt;
}

}  // namespace kestrel
