// The vocabulary of a scan: findings, severities, progress reports, options.
// Every folder above this one speaks it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/evidence.h"

namespace kestrel {

enum class ThreatLevel : std::int32_t { critical = 0, high = 1, medium = 2, low = 3 };

// Text form used by reports, submissions and the panel; anything outside the
// four known values is written as "high".
const char* level_text(ThreatLevel level);

struct ScanHit {
  std::string threat_name;
  ThreatLevel level = ThreatLevel::high;
  std::string path;
  // The label of the kind of evidence (base/evidence.h), as reports, the
  // submission and the panel show it; logic asks evidence() instead.
  std::string match_type;
  std::string description;
  std::optional<std::int32_t> ban_days;
  // When the evidence happened, where it has a time of its own (a journal
  // event, a deletion, a program's last run, a visit, a file's last
  // change), as evidence_time (base/time.h) writes it; empty: unknown. Not
  // part of the finding's identity: of two findings with one key the first
  // is kept, with its time.
  std::string at = {};
  // For a finding about a file on disk (for a JAR packed in another, the
  // outer file): its size in bytes, and its SHA-256 (64 lower-case hex
  // digits) where the scan computed one. What a moderator checks the file
  // against; not part of the finding's identity either.
  std::optional<std::uint64_t> size = {};
  std::string sha256 = {};

  Evidence evidence() const { return evidence_of(match_type); }
};

// The identity of a finding within a scan: name|path|match type, byte for byte.
std::string finding_key(const ScanHit& hit);

struct ScanProgress {
  double percent = 0;
  std::wstring status;
};

using ProgressCallback = std::function<void(const ScanProgress&)>;
using HitCallback = std::function<void(const ScanHit&)>;

class HashDatabase;

struct ScanOptions {
  bool deep_scan = false;
  bool scan_processes = false;
  std::int32_t max_files = 150000;  // asked for; the engine sets the budget (scan/engine.h)
  std::string api_url;
  // Filled in by the engine: the hash list and progress for the file walk,
  // the cancel flag for the walk and the trace scanners.
  const HashDatabase* hash_db = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  ProgressCallback progress;
};

}  // namespace kestrel
