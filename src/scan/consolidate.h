// The last step of a scan: drop findings on harmless paths and known noisy
// combinations, keep the most convincing finding per path, most severe first.
#pragma once

#include <string>
#include <vector>

#include "base/finding.h"
#include "detect/false_positive.h"  // is_whitelisted_mod_path, part of this interface

namespace kestrel {

// A game or launcher log: "\logs\" or "/logs/" in the path, a ".log" ending,
// or "latest.log" anywhere (case-insensitive).
bool is_log_path(const std::string& path);

// How convincing a kind of evidence is, for choosing the finding of a path:
// the keep rank of its kind (base/evidence.h).
unsigned match_rank(const std::string& match_type);

// Drops findings on harmless paths (false-positive, whitelisted mod and log
// paths; findings of the setup-log and libraries checks, whose paths are
// always such paths, are exempt) and the noisy "Staff List" combinations,
// keeps the best-scoring finding per path, and orders by score, then path.
std::vector<ScanHit> filter_and_consolidate_results(std::vector<ScanHit> hits);

}  // namespace kestrel
