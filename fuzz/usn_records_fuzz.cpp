// Fuzzes the change-journal reader with arbitrary journal answers: the
// record parser, the name map and path rebuild (cycles included), and the
// findings made of the events. The input is read as two answers (split at
// its first byte's position) so names from the first reach the second.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "traces/usn_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  const UsnTime now = UsnTime(std::chrono::microseconds(1'750'000'000'000'000LL));
  // Every record old or new becomes an event candidate.
  UsnVolumeCollector volume('C', UsnTime::min(), now);
  volume.add_answer(input.substr(0, split));
  volume.add_answer(input.substr(split));
  std::unordered_set<std::string> reported;
  std::vector<ScanHit> findings;
  for (const UsnEvent& event : volume.events()) {
    findings.push_back(usn_finding(event, now, std::nullopt));
  }
  judge_usn_events(volume.events(), now, reported, findings);
  return 0;
}
