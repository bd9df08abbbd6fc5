// Result filtering and consolidation.
#include "scan/consolidate.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "detect/false_positive.h"

namespace kestrel {
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Two trace scanners report paths that the path filters drop by design: the
// setup log (a ".log" file) and leftovers below the game's "libraries"
// folder. Their findings are judged by their own rules, not by the path.
bool exempt_from_path_filters(const ScanHit& hit) { return !evidence_info(hit.evidence()).path_filtered; }

unsigned score(const ScanHit& hit) {
  const auto level = static_cast<std::int32_t>(hit.level);
  const unsigned severity = (level >= 0 && level <= 4) ? static_cast<unsigned>(4 - level) * 1000u : 0u;
  return severity + evidence_info(hit.evidence()).keep_rank;
}

}  // namespace

bool is_log_path(const std::string& path) {
  const std::string p = to_lower(path);
  return contains(p, "\\logs\\") || contains(p, "/logs/") || p.ends_with(".log") || contains(p, "latest.log");
}

unsigned match_rank(const std::string& match_type) { return evidence_info(evidence_of(match_type)).keep_rank; }

std::vector<ScanHit> filter_and_consolidate_results(std::vector<ScanHit> hits) {
  struct Scored {
    unsigned score;
    ScanHit hit;
  };
  // Best finding per path (exact, case-sensitive path text).
  std::unordered_map<std::string, Scored> best;
  best.reserve(hits.size());
  for (ScanHit& hit : hits) {
    if (!exempt_from_path_filters(hit) && !judged_by_content(hit.evidence()) &&
        (is_false_positive_path(hit.path) || is_whitelisted_mod_path(hit.path) || is_log_path(hit.path))) {
      continue;
    }
    if (hit.threat_name == "Staff List") {
      const Evidence evidence = hit.evidence();
      if (evidence == Evidence::text_memory) continue;
      if (evidence == Evidence::suspicions) {
        const std::string p = to_lower(hit.path);
        if (!contains(p, "\\mods\\") && !contains(p, "/mods/")) continue;
      }
    }
    const unsigned s = score(hit);
    auto it = best.find(hit.path);
    if (it == best.end()) {
      std::string key = hit.path;
      best.emplace(std::move(key), Scored{s, std::move(hit)});
    } else if (s > it->second.score) {  // strictly greater: the first of equal scores stays
      it->second = Scored{s, std::move(hit)};
    }
  }
  std::vector<Scored> ordered;
  ordered.reserve(best.size());
  for (auto& entry : best) ordered.push_back(std::move(entry.second));
  // Paths are unique here, so the order is total; std::string compares bytes
  // as unsigned values, so UTF-8 sorts after ASCII.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.hit.path < b.hit.path;
  });
  std::vector<ScanHit> out;
  out.reserve(ordered.size());
  for (Scored& s : ordered) out.push_back(std::move(s.hit));
  return out;
}

}  // namespace kestrel
