// Text forms of the scan vocabulary.
#include "base/finding.h"

namespace kestrel {

const char* level_text(ThreatLevel level) {
  switch (level) {
    case ThreatLevel::critical: return "critical";
    case ThreatLevel::high: return "high";
    case ThreatLevel::medium: return "medium";
    case ThreatLevel::low: return "low";
  }
  // Every enumerator returns inside the switch, so only a level cast from some other integer
  // reaches this line.
  return "high";
}

std::string finding_key(const ScanHit& hit) {
  std::string key;
  // Reserves the exact length of three fields and two '|' separators, so the key is built with one
  // allocation.
  key.reserve(hit.threat_name.size() + hit.path.size() + hit.match_type.size() + 2);
  key += hit.threat_name;
  key += '|';
  key += hit.path;
  key += '|';
  key += hit.match_type;
  return key;
}

}  // namespace kestrel
