// Slowing down sign-in guesses per address.
#include "panel/sign_in_throttle.h"

#include <algorithm>

namespace kestrel {

// Returns 0 when the address has no record or its block has passed. Otherwise the remainder is
// rounded up to whole seconds and is never below 1, so a blocked caller is never told 0.
std::int64_t SignInThrottle::wait_seconds(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = records_.find(address);
  if (it == records_.end() || now >= it->second.blocked_until) return 0;
  const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.blocked_until - now).count();
  return std::max<std::int64_t>(1, left);
}

void SignInThrottle::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.size() >= kAddresses && records_.find(address) == records_.end()) {
    // With the map full and a new address arriving, a linear scan evicts the record whose last
    // failure is oldest.
    auto oldest = std::min_element(records_.begin(), records_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    records_.erase(oldest);
  }
  Record& r = records_[address];
  // A record quiet for longer than the longest wait starts over.
  if (r.failures > 0 && now - r.last > std::chrono::seconds(kLongestWaitSeconds)) r = Record{};
  ++r.failures;
  r.last = now;
  if (r.failures > kFreeFailures) {
    // For example, with five free failures the sixth waits 1 s, the seventh 2 s and the tenth 16
    // s. From the sixteenth on, 1024 is cut to 900. The cap of 20 keeps the shift small.
    const int doublings = std::min(r.failures - kFreeFailures - 1, 20);
    const std::int64_t wait = std::min<std::int64_t>(std::int64_t{1} << doublings, kLongestWaitSeconds);
    r.blocked_until = now + std::chrono::seconds(wait);
  }
}

void SignInThrottle::succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.erase(address);
}

}  // namespace kestrel
