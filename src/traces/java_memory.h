// Markers of cheat clients and injected code in the memory of running Java
// virtual machines.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"
#include "detect/marker_search.h"
#include "platform/process_memory.h"

namespace kestrel {

struct JavaMemoryRule {
  const char* threat_name;
  const char* marker;  // lower case; matches memory in any ASCII case
  const char* description;
};

// Searched in order; several rows may name the same cheat.
extern const std::array<JavaMemoryRule, 48> kJavaMemoryRules;

// Build stamps of a reference mod: reported for information, first found only.
extern const std::array<const char*, 12> kDpsReferenceMarkers;

// Whether a process is a Java virtual machine by its executable's name:
// "java" or "javaw" followed by the system's executable suffix (".exe" on
// Windows, nothing on Linux), in any ASCII case.
bool is_java_process_name(std::string_view exe_name, std::string_view exe_suffix);

// The markers searched in memory: every rule's marker and every stamp, each
// as single-byte text and as UTF-16LE (Java keeps a string in UTF-16 once
// it holds a character beyond Latin-1, Windows keeps most of its text so).
const MarkerSet& java_memory_markers();

// Judges one process's memory as it is read: feed it the reads of each
// region in order, then ask for the findings.
class JavaMemoryJudge {
 public:
  explicit JavaMemoryJudge(MarkerSet::Kernel kernel = MarkerSet::Kernel::automatic);
  void feed(const platform::MemoryChunk& chunk);
  // Rows in table order (one finding per rule row found), then the first
  // stamp of the table found, if any.
  std::vector<ScanHit> findings(unsigned long pid) const;

 private:
  MarkerStream stream_;
  std::uint64_t region_ = 0;
  std::uint64_t next_offset_ = 0;
  bool started_ = false;
};

// The findings for memory that is one region (raw bytes; case does not matter).
std::vector<ScanHit> judge_java_memory(unsigned long pid, std::string_view memory);

// How much of one JVM a scan reads: a deep scan up to 4 GiB in at most a
// minute, a normal one up to 1 GiB in at most 20 seconds.
struct JavaMemoryBudget {
  std::uint64_t max_bytes;
  std::chrono::milliseconds time;
};
inline constexpr JavaMemoryBudget kNormalJavaMemoryBudget{std::uint64_t{1} << 30, std::chrono::seconds(20)};
inline constexpr JavaMemoryBudget kDeepJavaMemoryBudget{std::uint64_t{4} << 30, std::chrono::seconds(60)};

// The activity log's line about what was read of one process.
std::string java_memory_coverage_text(unsigned long pid, const platform::RegionReadSummary& summary,
                                      std::chrono::milliseconds took);

// Reads one process's private memory within the budget and judges it; the
// coverage goes to the activity log. None when it cannot be read.
// `coverage` (when given) adds the process and its bytes read, and turns
// partial when a bound or a stop cut the pass or the process did not open.
std::optional<std::vector<ScanHit>> scan_java_process(unsigned long pid, const JavaMemoryBudget& budget,
                                                      const std::atomic<bool>* cancel = nullptr,
                                                      SourceCoverage* coverage = nullptr);

// Reads and judges every running Java process. Never fails: processes that
// cannot be read are skipped.
std::vector<ScanHit> scan_java_processes(bool deep, const std::atomic<bool>* cancel = nullptr,
                                         SourceCoverage* coverage = nullptr);

}  // namespace kestrel
