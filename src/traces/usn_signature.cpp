// The signature matcher's verdict on a change-journal event: the final
// name against the catalogue, the best entry for the event's path, made a
// finding with the event's path and name.
#include <vector>

#include "detect/matcher.h"
#include "traces/usn_journal.h"

namespace kestrel {

std::optional<ScanHit> usn_signature_hit(const std::string& final_name, const UsnEvent& event) {
  const SignatureMatcher matcher;
  const CheatSignature* best = matcher.pick_best(event.path, matcher.match_file_name(final_name));
  if (best == nullptr) return std::nullopt;
  std::vector<ScanHit> hits;
  matcher.apply_hit(*best, evidence_label(Evidence::usn_journal), event.path, event.name, hits);
  if (hits.empty()) return std::nullopt;
  return hits.front();
}

}  // namespace kestrel
